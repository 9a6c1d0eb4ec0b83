// The dialogue through a real terminal: echo, the keys it refuses, Backspace
// as terminals send it, and the dupe report with its bells.

#include <gtest/gtest.h>

#include <string>

#include "e2e/dialogue_screen.hpp"
#include "e2e/pty_session.hpp"

namespace tarnveld::e2e {
namespace {

class DialogueTest : public E2eTest {};

TEST_F(DialogueTest, TypingEchoesInTheField) {
  auto s = Start();
  s->SendKeys("QX7ZRK-80-CW");
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now, "QX7ZRK-80-CW"); }));
  const Snapshot screen = s->screen();
  EXPECT_TRUE(screen.HasStyle(12, 31, 20, PcStyle(15, 1)));
  EXPECT_EQ(s->bells(), 0);
}

TEST_F(DialogueTest, RefusedKeysRingTheBellOnceAndChangeNothing) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Alt with a key must not end the entry as a lone Esc would. The control
  // keys also show raw mode: were Ctrl-S to freeze output,
  // Ctrl-Z to suspend or Ctrl-\ to quit, the echo after them would not come.
  const Case cases[] = {
      {"F1", "\033OP"},
      {"Up", "\033[A"},
      {"Tab", "\t"},
      {"Ctrl-C", "\x03"},
      {"at sign", "@"},
      {"Ctrl-S", "\x13"},
      {"Ctrl-Q", "\x11"},
      {"Ctrl-Z", "\x1a"},
      {"Ctrl-\\", "\x1c"},
      {"Alt+X", "\033x"},
      {"Alt+Backspace", "\033\x7f"},
  };
  auto s = Start();
  s->SendKeys("AB");
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now, "AB"); }));
  const std::string before = s->screen().Dump();
  int bells = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s->SendKeys(c.bytes);
    ASSERT_TRUE(s->WaitForBells(++bells));
    // A key typed after it lands right after "AB": the refused key added
    // nothing. Rubbing it out again must give back the very same screen.
    s->SendKeys("C");
    ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now, "ABC"); }));
    s->SendKeys("\x7f");
    ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now, "AB"); }));
    EXPECT_EQ(s->screen().Dump(), before);
    EXPECT_EQ(s->bells(), bells);
  }
}

TEST_F(DialogueTest, BackspaceAsByte127RubsOut) {
  auto s = Start();
  s->SendKeys("K1ABC");
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now, "K1ABC"); }));
  s->SendKeys("\x7f\x7f");
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now, "K1A"); }));
  EXPECT_TRUE(s->screen().HasStyle(12, 31, 20, PcStyle(15, 1)));
  s->SendKeys("Z");
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now, "K1AZ"); }));
  EXPECT_EQ(s->bells(), 0);
}

TEST_F(DialogueTest, RepeatedEntryGivesTwoBellsAndTheDupeLine) {
  auto s = Start();
  ASSERT_TRUE(Enter(*s, "QX7ZRK-80-CW"));
  EXPECT_EQ(s->bells(), 0);  // a new entry is taken silently

  s->SendKeys("QX7ZRK-80-CW");
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now, "QX7ZRK-80-CW"); }));
  s->SendKeys("\r");
  ASSERT_TRUE(s->WaitForText(12, 30, DupeLine("QX7ZRK-80-CW")));
  const Snapshot report = s->screen();
  EXPECT_EQ(report.Text(12, 30, 41), DupeLine("QX7ZRK-80-CW") + std::string(10, ' '));
  EXPECT_TRUE(report.HasStyle(12, 30, 41, PcStyle(28, 1)));  // blinking light red
  EXPECT_EQ(s->bells(), 1);                                  // the second comes after the pause

  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now); }));
  EXPECT_EQ(s->bells(), 2);
}

TEST_F(DialogueTest, EscEntryIsReportedWithAVisibleGlyph) {
  auto s = Start();
  // Esc ends an entry whatever was typed; each Esc here stands alone, since
  // nothing follows it until the next prompt is up.
  s->SendKeys("A");
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now, "A"); }));
  s->SendKeys("\033");
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now); }));
  EXPECT_EQ(s->bells(), 0);

  s->SendKeys("B");
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now, "B"); }));
  s->SendKeys("\033");
  // Code page 437's glyph for code 27, then the 19 blanks of the key.
  ASSERT_TRUE(s->WaitForText(12, 30, "\u2190" + std::string(19, ' ') + " is a DUPE!"));
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now); }));
  EXPECT_EQ(s->bells(), 2);

  const Snapshot after = s->screen();
  EXPECT_TRUE(BannerShown(after));
  for (int row : {1, 3, 21, 23}) {
    SCOPED_TRACE("banner row " + std::to_string(row));
    EXPECT_TRUE(after.HasStyle(row, 1, 79, PcStyle(14, 1)));
  }
}

}  // namespace
}  // namespace tarnveld::e2e
