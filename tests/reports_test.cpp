// The dialogue's answer to an entry that AddEntry did not store: what shows
// on row 12, in which colours, with which beeps and pauses.

#include "dialogue/reports.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "dupelist/dupe_list.hpp"
#include "dupelist/lookup.hpp"
#include "support/list_file_fixture.hpp"
#include "support/scripted_device.hpp"

namespace tarnveld {
namespace {

using testing::Numbered;

class Report : public ::testing::Test {
 protected:
  Report() {
    list_ = testing::ListOf({});
    console_.SetColours(15, 1, 1);
  }
  AddResult Send(std::string_view entry) {
    device_.ClearEvents();
    const SlotKey key = MakeEntryKey(entry);
    const AddResult result = AddEntry(*list_, key);
    ShowAddResult(console_, result, key);
    return result;
  }
  // What row 12 showed during the report's pause.
  const Screen& DuringPause() const {
    for (const auto& e : device_.events()) {
      if (e.kind == testing::Event::Kind::kPause) return e.screen;
    }
    ADD_FAILURE() << "no pause";
    return device_.shown();
  }
  testing::ScriptedDevice device_;
  Console console_{device_, device_};
  std::unique_ptr<DupeList> list_;
};

TEST_F(Report, AStoredEntryPrintsNothing) {
  const Screen before = console_.screen();
  EXPECT_EQ(Send("QX7ZRK-80-CW"), AddResult::kStored);
  EXPECT_EQ(console_.screen(), before);
  EXPECT_TRUE(device_.events().empty());
}

// Every entry's dupe shows its whole 20-character key, the empty entry's
// and the Esc entry's too, then " is a DUPE!".
TEST(DupeReport, BeepsShowsTheLinePausesAndBeepsAgain) {
  const struct {
    const char* name;
    std::string entry;
    std::string line;  // row 12, columns 30-70, during the pause
  } cases[] = {
      {"an entry", "QX7ZRK-80-CW", "QX7ZRK-80-CW         is a DUPE!          "},
      {"the empty entry", "", std::string(21, ' ') + "is a DUPE!          "},
      {"the Esc entry", "\x1b", "\x1b" + std::string(20, ' ') + "is a DUPE!          "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedDevice device;
    Console console(device, device);
    console.SetColours(15, 1, 1);
    auto list = testing::ListOf({c.entry});
    const SlotKey key = MakeEntryKey(c.entry);
    const AddResult result = AddEntry(*list, key);
    EXPECT_EQ(result, AddResult::kDupe);
    ShowAddResult(console, result, key);
    const auto& events = device.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, testing::Event::Kind::kBell);
    EXPECT_EQ(events[1].kind, testing::Event::Kind::kPause);
    EXPECT_EQ(events[1].pause, kReportPause);
    EXPECT_EQ(events[2].kind, testing::Event::Kind::kBell);
    const Screen& shown = events[1].screen;
    EXPECT_EQ(shown.Text(12, 30, 70), c.line);
    for (int column = 30; column <= 70; ++column) EXPECT_EQ(shown.at(12, column).fg, 28) << column;
    EXPECT_EQ(console.Row(), 13);
    EXPECT_EQ(console.Column(), 1);
    EXPECT_EQ(console.beeps(), 2);
  }
}

TEST_F(Report, AFullListShowsTheFullTextWithoutABeep) {
  for (int n = 1; n <= kMaxEntries; ++n)
    ASSERT_EQ(AddEntry(*list_, MakeEntryKey(Numbered(n))), AddResult::kStored);
  EXPECT_EQ(Send("NEW"), AddResult::kFull);
  EXPECT_EQ(device_.bells(), 0);
  ASSERT_EQ(device_.pauses().size(), 1u);
  EXPECT_EQ(device_.pauses()[0], kReportPause);
  EXPECT_EQ(DuringPause().Text(12, 30, 75), "CAN'T ADD - THE LIST IS FULL!                 ");
  EXPECT_EQ(DuringPause().at(12, 30).fg, 28);
  EXPECT_EQ(Send("NEWER"), AddResult::kFull);
  EXPECT_EQ(device_.bells(), 0);
  EXPECT_EQ(Send(Numbered(1)), AddResult::kDupe);
  EXPECT_EQ(device_.bells(), 2);
}

TEST(Loading, ClearsToBlueAndShowsTheLoadingTextInBlinkingYellow) {
  testing::ScriptedDevice device;
  Console console{device, device};
  ShowLoading(console);
  const Screen& shown = device.shown();
  EXPECT_EQ(shown.Text(10, 1, 50), std::string(30, ' ') + "LOADING TARNVELD.LST");
  EXPECT_EQ(shown.at(10, 31).fg, 30);
  EXPECT_EQ(shown.at(1, 1).bg, 1);
  EXPECT_EQ(console.Row(), 11);
  EXPECT_EQ(console.Column(), 1);
}

}  // namespace
}  // namespace tarnveld
