// The known-calls rows of --known: what rows 5-8 show while an entry is
// typed and rubbed out, where and in which colours, over one small
// hand-made file; and that the rest of the dialogue is as without them.

#include "dialogue/known_view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/key_codes.hpp"
#include "dialogue/driver.hpp"
#include "dialogue/entry_editor.hpp"
#include "dupelist/file_system.hpp"
#include "known/known_calls.hpp"
#include "support/cell_runs.hpp"
#include "support/scripted_device.hpp"
#include "support/temp_dir.hpp"
#include "support/typed_field.hpp"

namespace tarnveld {
namespace {

using testing::Shown;

// Cyan marks a call that contains the typed part, white the exact call, yellow one that is an edit
// away and grey the line with the count; blue is the background of all.
constexpr int kCyan = 11, kWhite = 15, kYellow = 14, kGrey = 7, kBlue = 1;

// Three groups: calls around QX7ZRK that differ by one replaced or added character, a pair with
// small letters in one of them, and 13 calls beginning with K1A, one more than the 12 cells can
// hold.
const known::KnownCalls kCalls = known::KnownCalls::Parse(
    "# a hand-made file\n"
    "QX7ZRK\nQX7ZRL\nQY7ZRK\nAQX7ZRK\n"
    "dl1Abc\nDL1ABD\n"
    "K1A\nK1AA\nK1AB\nK1AC\nK1AD\nK1AE\nK1AF\nK1AG\nK1AH\nK1AI\nK1AJ\nK1AK\nK1AL\n");

std::vector<Shown> KnownRows(const Screen& screen) { return testing::RunsIn(screen, 5, 8); }

TEST(KnownCallsView, ShowsTheKnownCallsNearWhatIsTyped) {
  // Each row has three cells, at columns 10, 31 and 52, so the fourth call moves to row 6. AQX7ZRK
  // contains the typed call and therefore stands before the two that are only one edit away.
  const std::vector<Shown> qx7zrk = {{5, 10, "AQX7ZRK", kCyan},
                                     {5, 31, "QX7ZRK", kWhite},
                                     {5, 52, "QX7ZRL", kYellow},
                                     {6, 10, "QY7ZRK", kYellow}};
  // QY7ZRK is missing here because it neither contains QX7 nor lies one edit from it.
  const std::vector<Shown> qx7 = {
      {5, 10, "AQX7ZRK", kCyan}, {5, 31, "QX7ZRK", kCyan}, {5, 52, "QX7ZRL", kCyan}};
  const std::string rub_out(1, static_cast<char>(kBackspaceCode));
  // The keys go in one by one and the rows are compared after the last, so the rows with rub-outs
  // also show that nothing of an earlier, longer answer stays behind.
  const struct {
    const char* name;
    std::string keys;
    std::vector<Shown> shown;
  } cases[] = {
      {"the exact call in white, those one away in yellow", "QX7ZRK", qx7zrk},
      {"capitals ignored", "qx7Zrk", qx7zrk},
      {"only the call part: up to a '-'", "QX7ZRK-80-CW", qx7zrk},
      {"only the call part: up to a blank", "QX7ZRK 80", qx7zrk},
      {"a part the band and mode would match", "QX7-QX7ZRK", qx7},
      {"three characters", "QX7", qx7},
      {"two characters show nothing", "QX", {}},
      {"a part of two before the '-' shows nothing", "QX-7ZRK", {}},
      {"rubbed out to three", "QX7ZRK" + rub_out + rub_out + rub_out, qx7},
      {"rubbed out to two", "QX7" + rub_out, {}},
      {"typed again after a rub-out", "QX7ZRX" + rub_out + "K", qx7zrk},
      {"written as the file writes it",
       "DL1ABC",
       {{5, 10, "dl1Abc", kWhite}, {5, 31, "DL1ABD", kYellow}}},
      {"one away only, in the order of the capitals",
       "DL1ABE",
       {{5, 10, "dl1Abc", kYellow}, {5, 31, "DL1ABD", kYellow}}},
      {"more than 12: 11 and how many more",
       "K1A",
       {{5, 10, "K1A", kWhite},
        {5, 31, "K1AA", kCyan},
        {5, 52, "K1AB", kCyan},
        {6, 10, "K1AC", kCyan},
        {6, 31, "K1AD", kCyan},
        {6, 52, "K1AE", kCyan},
        {7, 10, "K1AF", kCyan},
        {7, 31, "K1AG", kCyan},
        {7, 52, "K1AH", kCyan},
        {8, 10, "K1AI", kCyan},
        {8, 31, "K1AJ", kCyan},
        {8, 52, "AND 2 MORE", kGrey}}},
      {"exactly 12 fill every cell",
       "K1AL",
       {{5, 10, "K1AL", kWhite},
        {5, 31, "K1A", kYellow},
        {5, 52, "K1AA", kYellow},
        {6, 10, "K1AB", kYellow},
        {6, 31, "K1AC", kYellow},
        {6, 52, "K1AD", kYellow},
        {7, 10, "K1AE", kYellow},
        {7, 31, "K1AF", kYellow},
        {7, 52, "K1AG", kYellow},
        {8, 10, "K1AH", kYellow},
        {8, 31, "K1AI", kYellow},
        {8, 52, "AND 2 MORE", kGrey}}},
      {"nothing known", "ZZ9ZZ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TypedField field = testing::TypeIntoField(
        c.keys,
        [](Console& console, std::string_view typed) { ShowKnownCalls(console, kCalls, typed); });
    EXPECT_EQ(KnownRows(field.screen), c.shown);
    // The expected runs name only the foreground, so the background is checked separately, at the
    // first cell of each.
    for (const Shown& s : c.shown) EXPECT_EQ(field.screen.at(s.row, s.column).bg, kBlue);
    // The field goes on where it was, in its own colours.
    EXPECT_EQ(field.row, 12);
    // The field begins at column 31: after QX7ZRK the cursor has to stand at 37.
    EXPECT_EQ(field.column, 31 + static_cast<int>(field.entry.size()));
    // Drawing the calls changes the colours, and if they were not put back, the next typed
    // character would appear in the colour of the last call.
    EXPECT_EQ(field.screen.fg, 15);
    EXPECT_EQ(field.screen.bg, kBlue);
  }
}

TEST(KnownCallsView, ClearingBlanksTheRowsAndKeepsTheCursor) {
  testing::ScriptedDevice device;
  Console console{device, device};
  console.SetColours(15, kBlue, kBlue);
  // Where the cursor would stand after three characters typed into the field.
  console.MoveTo(12, 34);
  ShowKnownCalls(console, kCalls, "K1A");
  // Makes sure there is something to clear: 11 calls and the cell saying how many more.
  ASSERT_EQ(KnownRows(console.screen()).size(), 12u);
  ClearKnownCalls(console);
  EXPECT_EQ(KnownRows(console.screen()), std::vector<Shown>{});
  EXPECT_EQ(console.Row(), 12);
  EXPECT_EQ(console.Column(), 34);
  EXPECT_EQ(console.screen().fg, 15);
}

// Comments and repeats are not counted. In the last text K1A-P and "K 1" are left out while the
// second K1A is merely a repeat, which makes 2.
TEST(KnownCallsView, TheNoticeCountsTheLinesLeftOut) {
  EXPECT_EQ(KnownCallsNotice(kCalls), "");
  EXPECT_EQ(KnownCallsNotice(known::KnownCalls::Parse("K1A\nK1A-P\n")),
            "KNOWN CALLS: 1 LINE LEFT OUT");
  EXPECT_EQ(KnownCallsNotice(known::KnownCalls::Parse("K1A\nK1A-P\nK 1\nK1A\n")),
            "KNOWN CALLS: 2 LINES LEFT OUT");
}

// Whole dialogues, with and without the option, on the same keys.
class KnownCallsDialogue : public ::testing::Test {
 protected:
  // Every screen the program showed, in order.
  std::vector<Screen> RunWith(const known::KnownCalls* calls, const std::string& keys) {
    // Each run gets its own empty directory; otherwise the second would find the list stored by
    // the first, and its first entry would already be a dupe.
    testing::TempDir dir;
    PosixFileSystem fs;
    testing::ScriptedDevice device;
    // Has to be switched on before the dialogue starts, so that its first screens are in the
    // history too.
    device.RecordEveryShow();
    Console console{device, device};
    device.Type(keys);
    DialogueOptions options;
    options.known = calls;
    // The dialogue is left only by running out of typed keys, which the device reports by
    // throwing; the screens are gathered afterwards.
    EXPECT_THROW(DialogueDriver(console, fs, dir.path(), options), testing::ScriptEnded);
    std::vector<Screen> screens = device.shown_history();
    for (const testing::Event& e : device.events()) {
      // Both lists grow over the runs of one test, so counts made from them cover all its runs
      // together.
      if (e.kind == testing::Event::Kind::kKeyRead) key_screens_.push_back(e.screen);
      if (e.kind == testing::Event::Kind::kPause) pause_screens_.push_back(e.screen);
    }
    return screens;
  }
  std::vector<Screen> key_screens_;
  std::vector<Screen> pause_screens_;
};

// Works on a copy and gives the four rows the cells of a new screen, so that two screens treated
// this way can differ only elsewhere.
Screen WithoutRows5To8(Screen screen) {
  for (int r = 5; r <= 8; ++r) {
    for (int c = 1; c <= kScreenColumns; ++c) screen.at(r, c) = Screen{}.at(r, c);
  }
  return screen;
}

TEST_F(KnownCallsDialogue, RowsAreClearedAtTheEntrysEndAndTheRestIsAsWithoutTheOption) {
  // An entry stored, one left with Esc, NUMBER IN LIST, a dupe: every
  // screen the same but rows 5-8; those blank in every pause and at every
  // prompt with an empty field.
  const std::string keys = "QX7ZRK-80-CW\rQX7\x1bNUMBER IN LIST\rQX7ZRK-80-CW\rDL1";
  const std::vector<Screen> without = RunWith(nullptr, keys);
  const std::vector<Screen> with = RunWith(&kCalls, keys);
  // The loop uses one index for both histories, and a different number of screens would already
  // mean that the option changes the course of the dialogue.
  ASSERT_EQ(with.size(), without.size());
  for (std::size_t i = 0; i < with.size(); ++i) {
    SCOPED_TRACE("screen " + std::to_string(i));
    EXPECT_TRUE(WithoutRows5To8(with[i]) == WithoutRows5To8(without[i]));
    EXPECT_EQ(KnownRows(without[i]), std::vector<Shown>{});
  }
  ASSERT_EQ(pause_screens_.size(), 4u);  // 2 of each run: the count and the dupe
  for (const Screen& pause : pause_screens_) EXPECT_EQ(KnownRows(pause), std::vector<Shown>{});
  int prompts = 0, shown = 0;
  for (const Screen& key : key_screens_) {
    // The field's first cell shows '_' while nothing is typed, which is how an empty prompt is
    // recognised.
    if (key.at(12, 31).code == '_') {
      ++prompts;
      EXPECT_EQ(KnownRows(key), std::vector<Shown>{});
    } else if (!KnownRows(key).empty()) {
      ++shown;
    }
  }
  // Five prompts in each run: one before each of the four entries ended by Enter or Esc, and one
  // before DL1.
  EXPECT_EQ(prompts, 2 * 5);
  // Without this the test would also pass if the option never drew anything.
  EXPECT_GT(shown, 0);
}

TEST_F(KnownCallsDialogue, LinesLeftOutAreTheStartsNoticeUntilTheFirstKey) {
  const known::KnownCalls calls = known::KnownCalls::Parse("K1A\nK1A-P\nK 1\n");
  RunWith(&calls, "K");
  // The first screen is the one waiting for "K", the second the one waiting for the key after it.
  ASSERT_GE(key_screens_.size(), 2u);
  // The notice has 29 characters, and 51 blanks fill the row of 80.
  EXPECT_EQ(key_screens_[0].Text(24), "KNOWN CALLS: 2 LINES LEFT OUT" + std::string(51, ' '));
  EXPECT_EQ(key_screens_[0].at(24, 1).fg, 12);
  EXPECT_EQ(key_screens_[1].Text(24), std::string(80, ' '));
}

}  // namespace
}  // namespace tarnveld
