// The program on the terminals operators have: each terminal type, with a
// UTF-8 and a C locale, at sizes from too small to large; then grown or
// shrunk to 80x25. And a storm of resizes while typing.

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <tuple>

#include "e2e/dialogue_screen.hpp"
#include "e2e/pty_session.hpp"

namespace tarnveld::e2e {
namespace {

struct TerminalType {
  const char* term;
  int colours;            // as its terminfo entry says: 0 for none
  bool alternate_screen;  // it has one to switch to
};

struct Size {
  int rows;
  int columns;
};

// Readable parameters in test listings and failures.
void PrintTo(const TerminalType& terminal, std::ostream* out) { *out << terminal.term; }
void PrintTo(const Size& size, std::ostream* out) { *out << size.columns << "x" << size.rows; }

constexpr TerminalType kTerminals[] = {
    {"xterm-256color", 256, true}, {"xterm", 8, true},  {"linux", 8, false},
    {"screen", 8, true},           {"vt100", 0, false},
};
const std::string kLocales[] = {"C.UTF-8", "C"};
constexpr Size kSizes[] = {{24, 80}, {25, 80}, {50, 132}, {10, 40}};

using MatrixParam = std::tuple<TerminalType, std::string, Size>;

class TerminalMatrixTest : public E2eTest, public ::testing::WithParamInterface<MatrixParam> {};

// The banner and the prompt with the banner rows in their colours: a screen
// drawn whole, to wait for.
bool WholeScreenDrawn(const Snapshot& s, Origin at, int colours) {
  if (!BannerShown(s, at) || !PromptShows(s, {}, at)) return false;
  for (int row : {1, 3, 21, 23}) {
    if (!s.HasStyle(at.top + row, at.left + 1, 79, PcStyle(14, 1, colours))) return false;
  }
  return true;
}

// The banner rows, the prompt and the field in the colours the terminal has.
void ExpectWholeScreen(const Snapshot& s, Origin at, int colours) {
  EXPECT_TRUE(BannerShown(s, at));
  for (int row : {1, 3, 21, 23}) {
    SCOPED_TRACE("banner row " + std::to_string(row));
    EXPECT_TRUE(s.HasStyle(at.top + row, at.left + 1, 79, PcStyle(14, 1, colours)));
  }
  EXPECT_TRUE(PromptShows(s, {}, at)) << s.Dump();
  EXPECT_TRUE(s.HasStyle(at.top + 12, at.left + 30, 1, PcStyle(27, 1, colours)));
  EXPECT_TRUE(s.HasStyle(at.top + 12, at.left + 31, 20, PcStyle(15, 1, colours)));
}

TEST_P(TerminalMatrixTest, ShowsTheScreenOrTheNoticeAndRecoversAt80x25) {
  const auto& [terminal, locale, size] = GetParam();
  SessionOptions options = Sized(size.rows, size.columns);
  options.term = terminal.term;
  options.lang = locale;
  PtySession s(options);

  const bool fits = size.rows >= 24 && size.columns >= 80;
  const Origin at = CentredIn(size.rows, size.columns);
  if (fits) {
    ASSERT_TRUE(s.WaitUntil([&](const Snapshot& now) { return PromptShows(now, {}, at); },
                            kWaitLimit, "the prompt"));
    ExpectWholeScreen(s.screen(), at, terminal.colours);
  } else {
    ASSERT_TRUE(s.WaitUntil([](const Snapshot& now) { return now.Contains("80 x 24"); }, kWaitLimit,
                            "the size notice"));
    EXPECT_FALSE(s.screen().Contains(std::string(kTitle)));
  }
  EXPECT_EQ(s.alternate_screen(), terminal.alternate_screen);

  s.Resize(25, 80);
  // Until the program has drawn again, the terminal shows what it kept of
  // the old screen, which may already hold the banner and the prompt
  // (libvterm 0.3.3 keeps the text but drops the colour of the erased ends
  // of its lines): wait for the whole screen, colours and all.
  // A copy: Clang 14 cannot capture a structured binding.
  const int colours = terminal.colours;
  ASSERT_TRUE(s.WaitUntil([&](const Snapshot& now) { return WholeScreenDrawn(now, {}, colours); },
                          kWaitLimit, "the whole screen at 80x25"));
  ExpectWholeScreen(s.screen(), {}, terminal.colours);

  s.SendKeys("K1ABC");
  ASSERT_TRUE(s.WaitUntil([](const Snapshot& now) { return PromptShows(now, "K1ABC"); }));
  s.SendKeys("\rEXIT ONLY\r");
  int code = -1;
  ASSERT_TRUE(s.WaitExit(&code));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(SameModes(s.modes_at_start(), s.modes()));
  EXPECT_FALSE(s.alternate_screen());
  EXPECT_EQ(s.bells(), 0);
}

std::string MatrixName(const ::testing::TestParamInfo<MatrixParam>& info) {
  const auto& [terminal, locale, size] = info.param;
  std::string name = std::string(terminal.term) + "_" + locale + "_" +
                     std::to_string(size.columns) + "x" + std::to_string(size.rows);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalMatrixTest,
                         ::testing::Combine(::testing::ValuesIn(kTerminals),
                                            ::testing::ValuesIn(kLocales),
                                            ::testing::ValuesIn(kSizes)),
                         MatrixName);

class ResizeStormTest : public E2eTest {};

TEST_F(ResizeStormTest, FiftyResizesWhileTypingLoseNoKey) {
  // Twenty letters fill the field, twenty Backspaces empty it, ten more
  // letters stay. A lost letter makes a Backspace meet an empty field (a
  // bell); a lost Backspace or letter, or a resize taken as a key, leaves
  // the wrong text.
  std::string keys = "ABCDEFGHIJKLMNOPQRST" + std::string(20, '\x7f') + "abcdefghij";
  ASSERT_EQ(keys.size(), 50u);
  constexpr Size kStorm[] = {{30, 100}, {25, 80}, {20, 60}, {50, 132}, {24, 80}};

  struct Pace {
    const char* name;
    Timeout between;
  };
  // Spread over most of a second, and all at once (signals then coalesce).
  for (const Pace& pace : {Pace{"paced", Timeout{15}}, Pace{"burst", Timeout{0}}}) {
    SCOPED_TRACE(pace.name);
    tarnveld::testing::TempDir dir;
    SessionOptions options;
    options.directory = dir.path();
    auto s = Start(options);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const Size size = kStorm[i % std::size(kStorm)];
      s->Resize(size.rows, size.columns);
      s->SendKeys(keys.substr(i, 1));
      s->PumpFor(pace.between);
    }
    s->Resize(25, 80);
    ASSERT_TRUE(s->WaitUntil(
        [](const Snapshot& now) { return PromptShows(now, "abcdefghij") && BannerShown(now); },
        kWaitLimit, "the ten last letters on a whole screen"));
    EXPECT_EQ(s->bells(), 0);
  }
}

}  // namespace
}  // namespace tarnveld::e2e
