/*
 * Blanks the band, walks the list for entries with the typed prefix and writes those that fit, all
 * under KeepCursor so that typing can go on.
 */
#include "dialogue/partial.hpp"

#include <algorithm>
#include <string>

#include "dialogue/layout.hpp"
#include "dialogue/match_cells.hpp"
#include "dupelist/lookup.hpp"

namespace tarnveld {

namespace {

using namespace layout;

constexpr CellRows kRows{kMatchFirstRow, kMatchRows};
constexpr std::size_t kCells = kRows.cells();
constexpr std::size_t kMinimumLength = 2;

}  // namespace

void ShowMatches(Console& console, const DupeList& list, std::string_view entry_text) {
  const KeepCursor keep(console);
  kRows.Blank(console, kMatchColour);
  if (entry_text.size() < kMinimumLength) return;
  const PrefixMatches matches = MatchPrefix(list, entry_text, kCells);
  const auto found = static_cast<std::size_t>(matches.count);
  // With 20 found, 17 are written and the 18th cell reads "AND 3 MORE".
  const std::size_t shown = std::min(kRows.Shown(found), matches.slots.size());
  // Made into a key so that it compares with whole keys: an entry that merely begins with the
  // typed text keeps the ordinary colour.
  const SlotKey typed = MakeEntryKey(entry_text);
  for (std::size_t i = 0; i < shown; ++i) {
    const SlotKey& key = list.key(matches.slots[i]);
    kRows.Put(console, i, key.trimmed(), key == typed ? kExactMatchColour : kMatchColour);
  }
  kRows.PutMore(console, found, kMatchColour);
}

void ClearMatches(Console& console) {
  const KeepCursor keep(console);
  kRows.Blank(console, kMatchColour);
}

}  // namespace tarnveld
