// tarnveld --partial: the entries already worked that begin with what is
// typed show on rows 14-19 while it is typed; without the option those rows
// stay blank, and the dialogue is the same either way.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/dialogue_screen.hpp"
#include "e2e/pty_session.hpp"

namespace tarnveld::e2e {
namespace {

const std::vector<std::string> kWorked = {"QX7ZRK-80-CW", "QX7ZRK-40-CW", "QX7AB-20-SSB"};

bool RowsBlank(const Snapshot& s) {
  for (int r = 14; r <= 19; ++r) {
    if (s.Row(r) != std::string(80, ' ')) return false;
  }
  return true;
}

class PartialTest : public E2eTest {
 protected:
  SessionOptions With(std::vector<std::string> args) const {
    SessionOptions options;
    options.directory = dir_.path();
    options.args = std::move(args);
    return options;
  }
};

TEST_F(PartialTest, TheMatchesShowWhileTypingAndTheDupeIsReportedAsWithoutTheOption) {
  auto s = Start(With({"--partial"}));
  for (const std::string& entry : kWorked) ASSERT_TRUE(Enter(*s, entry));
  ASSERT_TRUE(RowsBlank(s->screen())) << s->screen().Dump();

  s->SendKeys("QX7");
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) {
    return PromptShows(now, "QX7") && now.Text(14, 10, 12) == "QX7AB-20-SSB" &&
           now.Text(14, 31, 12) == "QX7ZRK-40-CW" && now.Text(14, 52, 12) == "QX7ZRK-80-CW";
  }));
  EXPECT_TRUE(s->screen().HasStyle(14, 10, 12, PcStyle(7, 1)));
  EXPECT_TRUE(s->screen().HasStyle(14, 52, 12, PcStyle(7, 1)));

  s->SendKeys("ZRK-40-CW");
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) {
    return PromptShows(now, "QX7ZRK-40-CW") && now.Text(14, 10, 12) == "QX7ZRK-40-CW" &&
           now.Text(14, 31, 40) == std::string(40, ' ');
  }));
  EXPECT_TRUE(s->screen().HasStyle(14, 10, 12, PcStyle(12, 1)));

  const int bells = s->bells();
  s->SendKeys("\r");
  // The dupe line and the blanked rows come in one screen update, which the
  // pty may hand over in pieces: wait for the whole of it, during the pause.
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) {
    return now.Text(kMessageRow, kPromptColumn, DupeLine("QX7ZRK-40-CW").size()) ==
               DupeLine("QX7ZRK-40-CW") &&
           RowsBlank(now);
  })) << s->screen().Dump();
  EXPECT_FALSE(PromptShows(s->screen())) << s->screen().Dump();
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now); }));
  EXPECT_EQ(s->bells(), bells + 2);
  EXPECT_TRUE(RowsBlank(s->screen()));
  EXPECT_TRUE(BannerShown(s->screen()));
  s->SendKeys("EXIT AND SAVE\r");
  int code = -1;
  ASSERT_TRUE(s->WaitExit(&code));
  EXPECT_EQ(code, 0);
}

TEST_F(PartialTest, WithoutTheOptionRows14To19StayBlank) {
  auto s = Start();
  for (const std::string& entry : kWorked) ASSERT_TRUE(Enter(*s, entry));
  s->SendKeys("QX7");
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now, "QX7"); }));
  s->PumpFor(std::chrono::milliseconds(200));
  EXPECT_TRUE(RowsBlank(s->screen())) << s->screen().Dump();
  s->SendKeys("ZRK-40-CW\r");
  ASSERT_TRUE(s->WaitForText(kMessageRow, kPromptColumn, DupeLine("QX7ZRK-40-CW")));
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now); }));
  EXPECT_TRUE(RowsBlank(s->screen())) << s->screen().Dump();
}

}  // namespace
}  // namespace tarnveld::e2e
