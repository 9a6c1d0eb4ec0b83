// The worked-before rows of --partial: what rows 14-19 show while an entry
// is typed, where and in which colours, over one small hand-made list.

#include "dialogue/partial.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/key_codes.hpp"
#include "dialogue/entry_editor.hpp"
#include "dupelist/lookup.hpp"
#include "support/cell_runs.hpp"
#include "support/scripted_device.hpp"
#include "support/typed_field.hpp"

namespace tarnveld {
namespace {

using testing::Shown;

std::unique_ptr<DupeList> ListOf(const std::vector<std::string>& entries) {
  auto list = std::make_unique<DupeList>();
  list->Initialize();
  for (const std::string& entry : entries) AddEntry(*list, MakeEntryKey(entry));
  return list;
}

// Every non-blank run of rows 14-19, with the colour of its first cell.
std::vector<Shown> MatchRows(const Screen& screen) { return testing::RunsIn(screen, 14, 19); }

constexpr int kGrey = 7, kRed = 12;

TEST(PartialCheck, ShowsTheEntriesThatBeginWithWhatIsTyped) {
  const auto list =
      ListOf({"QX7ZRK-80-CW", "QX7ZRK-40-CW", "QX7AB-20-SSB", "QX8A", "AB1C", "QX7 SPACE", "\x1b"});
  const std::vector<Shown> qx7 = {{14, 10, "QX7 SPACE", kGrey},
                                  {14, 31, "QX7AB-20-SSB", kGrey},
                                  {14, 52, "QX7ZRK-40-CW", kGrey},
                                  {15, 10, "QX7ZRK-80-CW", kGrey}};
  const struct {
    const char* name;
    std::string keys;
    std::vector<Shown> shown;
  } cases[] = {
      {"one character shows nothing", "Q", {}},
      {"two characters", "QX",
       [&] {
         std::vector<Shown> all = qx7;
         all.push_back({15, 31, "QX8A", kGrey});
         return all;
       }()},
      {"three", "QX7", qx7},
      {"the entry Enter would report, in light red",
       "QX7ZRK-40-CW",
       {{14, 10, "QX7ZRK-40-CW", kRed}}},
      {"a blank counts", "QX7 ", {{14, 10, "QX7 SPACE", kGrey}}},
      {"small letters differ", "qx7", {}},
      {"no match", "QX9", {}},
      {"rubbed out back to three", std::string("QX7Z") + kBackspaceCode, qx7},
      {"rubbed out to one", std::string("QX") + kBackspaceCode, {}},
      {"a refused key changes nothing", "QX7:", qx7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TypedField field = testing::TypeIntoField(
        c.keys,
        [&](Console& console, std::string_view typed) { ShowMatches(console, *list, typed); });
    EXPECT_EQ(MatchRows(field.screen), c.shown);
    EXPECT_EQ(field.screen.at(14, 10).bg, 1);
    // The field goes on where it was, in its own colours.
    EXPECT_EQ(field.row, 12);
    EXPECT_EQ(field.column, 31 + static_cast<int>(field.entry.size()));
    EXPECT_EQ(field.screen.fg, 15);
    EXPECT_EQ(field.screen.bg, 1);
  }
}

TEST(PartialCheck, MoreThanEighteenShowSeventeenAndHowManyMore) {
  std::vector<std::string> entries;
  for (int n = 1; n <= 25; ++n) entries.push_back("K" + std::to_string(100 + n));
  const auto list = ListOf(entries);
  testing::ScriptedDevice device;
  Console console{device, device};
  console.SetColours(15, 1, 1);
  ShowMatches(console, *list, "K1");
  const std::vector<Shown> shown = MatchRows(console.screen());
  ASSERT_EQ(shown.size(), 18u);
  EXPECT_EQ(shown[0], (Shown{14, 10, "K101", kGrey}));
  EXPECT_EQ(shown[16], (Shown{19, 31, "K117", kGrey}));
  EXPECT_EQ(shown[17], (Shown{19, 52, "AND 8 MORE", kGrey}));
  ClearMatches(console);
  EXPECT_EQ(MatchRows(console.screen()), std::vector<Shown>{});
}

TEST(PartialCheck, EntriesAreWrittenAsCharactersWhateverTheirCodes) {
  // A list file may hold any byte; none of them moves the cursor or clears.
  auto list = std::make_unique<DupeList>();
  list->Initialize();
  AddEntry(*list, MakeEntryKey(std::string("AB\x0c\x07\x0d\x1d", 6)));
  testing::ScriptedDevice device;
  Console console{device, device};
  console.SetColours(15, 1, 1);
  console.MoveTo(12, 33);
  ShowMatches(console, *list, "AB");
  EXPECT_EQ(console.screen().Text(14, 10, 15), std::string("AB\x0c\x07\x0d\x1d", 6));
  EXPECT_EQ(device.bells(), 0);
  EXPECT_EQ(console.Row(), 12);
  EXPECT_EQ(console.Column(), 33);
}

}  // namespace
}  // namespace tarnveld
