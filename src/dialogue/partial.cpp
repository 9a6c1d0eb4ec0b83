#include "dialogue/partial.hpp"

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
  const bool more = matches.count > static_cast<int>(kCells);
  const std::size_t shown = more ? kCells - 1 : matches.slots.size();
  const SlotKey typed = MakeEntryKey(entry_text);
  for (std::size_t i = 0; i < shown; ++i) {
    const SlotKey& key = list.key(matches.slots[i]);
    kRows.Put(console, i, key.trimmed(), key == typed ? kExactMatchColour : kMatchColour);
  }
  if (more) {
    kRows.Put(console, kCells - 1, "AND " + std::to_string(matches.count - shown) + " MORE",
              kMatchColour);
  }
}

void ClearMatches(Console& console) {
  const KeepCursor keep(console);
  kRows.Blank(console, kMatchColour);
}

}  // namespace tarnveld
