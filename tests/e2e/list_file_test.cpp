// The list survives between runs: what "EXIT AND SAVE" writes is loaded by
// the next start, and "EXIT ONLY" leaves the file alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/dialogue_screen.hpp"
#include "e2e/pty_session.hpp"

namespace tarnveld::e2e {
namespace {

class ListFileTest : public E2eTest {};

TEST_F(ListFileTest, SavedEntriesAreDupesInTheNextRun) {
  const std::vector<std::string> entries = {"QX7ZRK-80-CW", "DL1ABC-40-SSB"};
  {
    auto s = Start();
    for (const std::string& entry : entries) ASSERT_TRUE(Enter(*s, entry));
    s->SendKeys("EXIT AND SAVE\r");
    int code = -1;
    ASSERT_TRUE(s->WaitExit(&code));
    EXPECT_EQ(code, 0);
  }
  const std::vector<std::uint8_t> saved = dir_.Read(kListFile);
  ASSERT_EQ(saved.size(), 36096u);
  // The header: its text, RootSlot 1 and NextFreeSlot 3, little-endian.
  EXPECT_EQ(std::string(saved.begin(), saved.begin() + 20), "DUPE LIST - DATA WIT");
  EXPECT_EQ(std::vector<std::uint8_t>(saved.begin() + 20, saved.begin() + 24),
            (std::vector<std::uint8_t>{1, 0, 3, 0}));

  auto s = Start();
  // NUMBER IN LIST shows the next free slot, so two entries show 3.
  s->SendKeys("NUMBER IN LIST\r");
  ASSERT_TRUE(s->WaitForText(10, 48, " 3 "));
  EXPECT_TRUE(s->screen().HasStyle(10, 48, 3, PcStyle(15, 1)));
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) {
    return PromptShows(now) && now.Text(10, 48, 7) == std::string(7, ' ');
  }));

  for (const std::string& entry : entries) ASSERT_TRUE(ReportsDupe(*s, entry));

  s->SendKeys("EXIT ONLY\r");
  int code = -1;
  ASSERT_TRUE(s->WaitExit(&code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(dir_.Read(kListFile), saved);  // byte for byte
}

}  // namespace
}  // namespace tarnveld::e2e
