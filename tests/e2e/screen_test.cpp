// The screen as a terminal shows it: the banner in its colours, centred in a
// larger window, and the notice in one that is too small.

#include <gtest/gtest.h>

#include "e2e/dialogue_screen.hpp"
#include "e2e/pty_session.hpp"

namespace tarnveld::e2e {
namespace {

class ScreenTest : public E2eTest {};

// The whole screen of a fresh start, wherever it stands in the terminal.
void ExpectFreshScreen(const Snapshot& s, Origin at) {
  EXPECT_TRUE(BannerShown(s, at));
  const Style banner = PcStyle(14, 1);
  for (int row : {1, 3, 21, 23}) {
    SCOPED_TRACE("banner row " + std::to_string(row));
    EXPECT_TRUE(s.HasStyle(at.top + row, at.left + 1, 79, banner));
  }
  // The rest of the screen is blank on blue, rows 24 and 25 included.
  for (int row : {2, 10, 24, 25}) {
    if (at.top + row > s.rows()) continue;
    SCOPED_TRACE("row " + std::to_string(row));
    EXPECT_EQ(s.Text(at.top + row, at.left + 1, 80), std::string(80, ' '));
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(s.style(at.top + row, at.left + column).bg, XtermColour(1)) << s.Dump();
    }
  }

  const int row = at.top + 12;
  EXPECT_EQ(s.Text(row, at.left + 30, 1), ">");
  EXPECT_TRUE(s.HasStyle(row, at.left + 30, 1, PcStyle(27, 1)));  // blinking light cyan
  EXPECT_EQ(s.Text(row, at.left + 31, 20), std::string(20, '_'));
  EXPECT_TRUE(s.HasStyle(row, at.left + 31, 20, PcStyle(15, 1)));
  EXPECT_EQ(s.cursor_row, row);
  EXPECT_EQ(s.cursor_column, at.left + 31);
  EXPECT_TRUE(s.cursor_visible);
}

TEST_F(ScreenTest, FreshStartShowsTheBannerAndThePrompt) {
  auto s = Start();
  ExpectFreshScreen(s->screen(), {});
  EXPECT_TRUE(s->alternate_screen());
  EXPECT_EQ(s->bells(), 0);
}

TEST_F(ScreenTest, LargerWindowCentresTheScreenInTheBorderColour) {
  auto s = Start(Sized(40, 120));
  const Snapshot screen = s->screen();
  const Origin at{(40 - 25) / 2, (120 - 80) / 2};
  ExpectFreshScreen(screen, at);
  // The surround: above, below, left and right of the 80x25 screen.
  const Style border = PcStyle(7, 1);
  for (int row : {1, at.top, at.top + 26, 40}) {
    SCOPED_TRACE("surround row " + std::to_string(row));
    EXPECT_EQ(screen.Row(row), std::string(120, ' '));
    for (int column = 1; column <= 120; ++column) {
      ASSERT_EQ(screen.style(row, column).bg, border.bg) << "column " << column;
    }
  }
  for (int row : {at.top + 1, at.top + 12, at.top + 25}) {
    SCOPED_TRACE("screen row " + std::to_string(row));
    EXPECT_EQ(screen.style(row, 1).bg, border.bg);
    EXPECT_EQ(screen.style(row, at.left).bg, border.bg);
    EXPECT_EQ(screen.style(row, at.left + 81).bg, border.bg);
    EXPECT_EQ(screen.style(row, 120).bg, border.bg);
  }
}

TEST_F(ScreenTest, SmallWindowShowsANoticeUntilItGrows) {
  PtySession s_(Sized(20, 60));
  PtySession* s = &s_;
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return now.Contains("80 x 24"); }, kWaitLimit,
                           "the size notice"));
  const Snapshot small = s->screen();
  EXPECT_FALSE(small.Contains(std::string(kTitle))) << small.Dump();
  EXPECT_FALSE(small.Contains(">____")) << small.Dump();

  s->Resize(25, 80);
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now); }, kWaitLimit,
                           "the whole screen after growing"));
  ExpectFreshScreen(s->screen(), {});
  EXPECT_EQ(s->bells(), 0);  // a resize is never a key
}

}  // namespace
}  // namespace tarnveld::e2e
