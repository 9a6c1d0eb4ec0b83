// tarnveld --known FILE: rows 5-8 show the known calls that hold the call
// being typed, then those one character away, and are blank again before
// the entry is acted on; without the option those rows stay blank, and the
// dialogue is the same either way.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/dialogue_screen.hpp"
#include "e2e/pty_session.hpp"

namespace tarnveld::e2e {
namespace {

constexpr char kDebianFile[] = "/usr/share/hamradio-files/MASTER.SCP";
// Foregrounds that tell the cells apart: cyan for a longer call that holds the typed one, white
// for the typed call itself, yellow for one a character away, grey for the count of calls that did
// not fit. All stand on blue.
constexpr int kCyan = 11, kWhite = 15, kYellow = 14, kGrey = 7, kBlue = 1;

// Both ends count. A row passes only as exactly 80 spaces, so this suits an 80-column screen;
// colours are not looked at.
bool RowsBlank(const Snapshot& s, int first, int last) {
  for (int r = first; r <= last; ++r) {
    if (s.Row(r) != std::string(80, ' ')) return false;
  }
  return true;
}

// The cell of rows 5-8 from 0, as a test reads it: 20 columns.
std::string CellText(const Snapshot& s, int cell) {
  // Three cells to a row, starting at columns 10, 31 and 52 with one column between them: cell 4
  // is row 6, column 31, and cell 11, the last, is row 8, column 52.
  return s.Text(5 + cell / 3, 10 + 21 * (cell % 3), 20);
}
// Filled out to the cell's width, so that a comparison also fails on characters left over behind a
// shorter call.
std::string Padded(std::string text) {
  text.resize(20, ' ');
  return text;
}

class KnownTest : public E2eTest {
 protected:
  // A file of calls in a directory of its own, apart from the list's.
  std::string CallsFile(const std::string& text) {
    const std::string path = calls_dir_.File("calls.scp");
    // Write takes a name inside the directory, so the directory and its slash are cut off again:
    // with "/tmp/d" the cut is at 7 and leaves "calls.scp".
    calls_dir_.Write(path.substr(calls_dir_.path().size() + 1),
                     std::vector<std::uint8_t>(text.begin(), text.end()));
    return path;
  }
  SessionOptions With(std::vector<std::string> args) const {
    SessionOptions options;
    options.directory = dir_.path();
    options.args = std::move(args);
    return options;
  }
  tarnveld::testing::TempDir calls_dir_;
};

TEST_F(KnownTest, TheCallsNearWhatIsTypedShowAndEnterStoresTheEntryAsWithoutTheOption) {
  // The file's order is not the order on the screen: AQX7ZRK comes last here but is shown first,
  // because calls that hold the typed one go before those one character away.
  auto s = Start(With({"--known", CallsFile("QX7ZRK\nQX7ZRL\nQY7ZRK\nAQX7ZRK\n")}));
  ASSERT_TRUE(RowsBlank(s->screen(), 5, 8)) << s->screen().Dump();
  const auto shows_the_four = [](const Snapshot& now) {
    // The 42 columns from 31 on row 6 take in cells 4 and 5, so a fifth call would fail this.
    return CellText(now, 0) == Padded("AQX7ZRK") && CellText(now, 1) == Padded("QX7ZRK") &&
           CellText(now, 2) == Padded("QX7ZRL") && CellText(now, 3) == Padded("QY7ZRK") &&
           now.Text(6, 31, 42) == std::string(42, ' ') && RowsBlank(now, 7, 8);
  };
  s->SendKeys("QX7ZRK");
  ASSERT_TRUE(s->WaitUntil(
      [&](const Snapshot& now) { return PromptShows(now, "QX7ZRK") && shows_the_four(now); }));
  const Snapshot shown = s->screen();
  EXPECT_TRUE(shown.HasStyle(5, 10, 7, PcStyle(kCyan, kBlue)));
  EXPECT_TRUE(shown.HasStyle(5, 31, 6, PcStyle(kWhite, kBlue)));
  EXPECT_TRUE(shown.HasStyle(5, 52, 6, PcStyle(kYellow, kBlue)));
  EXPECT_TRUE(shown.HasStyle(6, 10, 6, PcStyle(kYellow, kBlue)));

  s->SendKeys("-80-CW");
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now, "QX7ZRK-80-CW"); }));
  // Checked without another wait: the band and mode typed after the call must not change which
  // calls are near it.
  EXPECT_TRUE(shows_the_four(s->screen())) << s->screen().Dump();
  EXPECT_TRUE(s->screen().HasStyle(5, 31, 6, PcStyle(kWhite, kBlue)));

  s->SendKeys("\r");
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now); }));
  // No wait here either: the rows have to be blank by the time the empty prompt is back.
  EXPECT_TRUE(RowsBlank(s->screen(), 5, 8)) << s->screen().Dump();
  EXPECT_TRUE(BannerShown(s->screen()));
  // Stored: the same entry again is a dupe, reported with rows 5-8 blank.
  s->SendKeys("QX7ZRK-80-CW\r");
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) {
    return now.Text(kMessageRow, kPromptColumn, DupeLine("QX7ZRK-80-CW").size()) ==
               DupeLine("QX7ZRK-80-CW") &&
           RowsBlank(now, 5, 8);
  })) << s->screen().Dump();
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now); }));
  s->SendKeys("EXIT AND SAVE\r");
  int code = -1;
  ASSERT_TRUE(s->WaitExit(&code));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(dir_.Exists(kListFile));
}

TEST_F(KnownTest, WithoutTheOptionRows5To8StayBlank) {
  auto s = Start();
  s->SendKeys("QX7ZRK");
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now, "QX7ZRK"); }));
  // Blank rows are true from the start and cannot be waited for, so output that comes late gets
  // 200 ms to show itself.
  s->PumpFor(std::chrono::milliseconds(200));
  EXPECT_TRUE(RowsBlank(s->screen(), 5, 8)) << s->screen().Dump();
  s->SendKeys("-80-CW\r");
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now); }));
  EXPECT_TRUE(RowsBlank(s->screen(), 5, 8)) << s->screen().Dump();
}

TEST_F(KnownTest, WithPartialBothShowAndLinesLeftOutAreNoticedUntilTheFirstKey) {
  // The two lines left out are the one with a space inside and the one of bytes 0xFF 0xFE; the two
  // sound calls around them still load.
  auto s = Start(With({"--partial", "--known", CallsFile("QX7ZRK\nQX7 ZRK\n\xff\xfe\nQX7ZRL\n")}));
  EXPECT_EQ(s->screen().Text(24, 1, 29), "KNOWN CALLS: 2 LINES LEFT OUT") << s->screen().Dump();
  EXPECT_TRUE(s->screen().HasStyle(24, 1, 29, PcStyle(12, kBlue)));
  // This types the first key, which clears the notice, and stores the entry that --partial shows
  // on row 14 below.
  ASSERT_TRUE(Enter(*s, "QX7ZRK-40-CW"));
  EXPECT_TRUE(RowsBlank(s->screen(), 24, 24)) << s->screen().Dump();
  s->SendKeys("QX7ZR");
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) {
    return PromptShows(now, "QX7ZR") && CellText(now, 0) == Padded("QX7ZRK") &&
           CellText(now, 1) == Padded("QX7ZRL") && now.Text(14, 10, 12) == "QX7ZRK-40-CW";
  })) << s->screen().Dump();
  EXPECT_TRUE(s->screen().HasStyle(5, 10, 6, PcStyle(kCyan, kBlue)));
  EXPECT_TRUE(s->screen().HasStyle(14, 10, 12, PcStyle(7, kBlue)));
  s->SendKeys("\x1b");
  // Escape empties the prompt and both displays, the known calls and the partial matches on rows
  // 14-19.
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) {
    return PromptShows(now) && RowsBlank(now, 5, 8) && RowsBlank(now, 14, 19);
  })) << s->screen().Dump();
}

TEST_F(KnownTest, WithDebiansFileTheCallsShowAsTheyAreTyped) {
  struct stat info = {};
  if (stat(kDebianFile, &info) != 0) {
    GTEST_SKIP() << "needs " << kDebianFile << " (apt-get install hamradio-files)";
  }
  auto s = Start(With({"--known", kDebianFile}));
  // Debian's file leaves no line out: no notice.
  EXPECT_TRUE(RowsBlank(s->screen(), 24, 24)) << s->screen().Dump();
  s->SendKeys("K1A");
  // Hundreds hold K1A: 11 shown and how many more.
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) {
    // The twelfth cell gives way to the count. The number itself is not compared, as it depends on
    // the installed file.
    return PromptShows(now, "K1A") && now.Text(8, 52, 4) == "AND " &&
           now.Text(8, 52, 20).find(" MORE") != std::string::npos;
  })) << s->screen().Dump();
  EXPECT_TRUE(s->screen().HasStyle(8, 52, 8, PcStyle(kGrey, kBlue)));
  EXPECT_TRUE(s->screen().HasStyle(5, 10, 4, PcStyle(kCyan, kBlue)));
  for (int cell = 0; cell < 11; ++cell) {
    EXPECT_NE(CellText(s->screen(), cell).find("K1A"), std::string::npos) << cell;
  }
  // Rubbed out below three characters: blank.
  s->SendKeys("\x7f");
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) {
    return PromptShows(now, "K1") && RowsBlank(now, 5, 8);
  })) << s->screen().Dump();
  // Two rubouts clear the K1 that is left. The literal is split because D is a hex digit and would
  // be read as part of the \x7f escape.
  s->SendKeys(
      "\x7f\x7f"
      "DL1ABC");
  // Only calls one away: yellow.
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) {
    // Matches at the start only, so a call such as DL1ABX will do; the style check below covers
    // just these five shared characters.
    return PromptShows(now, "DL1ABC") && CellText(now, 0).rfind("DL1AB", 0) == 0;
  })) << s->screen().Dump();
  EXPECT_TRUE(s->screen().HasStyle(5, 10, 5, PcStyle(kYellow, kBlue)));
  s->SendKeys("\r");
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now); }));
  EXPECT_TRUE(RowsBlank(s->screen(), 5, 8)) << s->screen().Dump();
}

}  // namespace
}  // namespace tarnveld::e2e
