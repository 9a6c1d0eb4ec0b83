#include "dialogue/partial.hpp"

#include <string>

#include "dialogue/layout.hpp"
#include "dupelist/lookup.hpp"

namespace tarnveld {

namespace {

using namespace layout;

constexpr std::size_t kCells = kMatchRows * std::size(kMatchCellColumns);
constexpr std::size_t kMinimumLength = 2;
constexpr int kFirstColumn = kMatchCellColumns[0];
constexpr int kLastColumn =
    kMatchCellColumns[std::size(kMatchCellColumns) - 1] + kMatchCellWidth - 1;

void Blank(Console& console) {
  console.SetForeground(kMatchColour);
  const std::string blanks(kLastColumn - kFirstColumn + 1, ' ');
  for (int r = kMatchFirstRow; r < kMatchFirstRow + kMatchRows; ++r) {
    console.MoveTo(r, kFirstColumn);
    console.Write(blanks);
  }
}

void PutCell(Console& console, std::size_t cell, std::string_view text, int colour) {
  const std::size_t per_row = std::size(kMatchCellColumns);
  console.MoveTo(kMatchFirstRow + static_cast<int>(cell / per_row),
                 kMatchCellColumns[cell % per_row]);
  console.SetForeground(colour);
  console.Write(text.substr(0, kMatchCellWidth));
}

}  // namespace

void ShowMatches(Console& console, const DupeList& list, std::string_view entry_text) {
  const KeepCursor keep(console);
  Blank(console);
  if (entry_text.size() < kMinimumLength) return;
  const PrefixMatches matches = MatchPrefix(list, entry_text, kCells);
  const bool more = matches.count > static_cast<int>(kCells);
  const std::size_t shown = more ? kCells - 1 : matches.slots.size();
  const SlotKey typed = MakeEntryKey(entry_text);
  for (std::size_t i = 0; i < shown; ++i) {
    const SlotKey& key = list.key(matches.slots[i]);
    PutCell(console, i, key.trimmed(), key == typed ? kExactMatchColour : kMatchColour);
  }
  if (more) {
    PutCell(console, kCells - 1, "AND " + std::to_string(matches.count - shown) + " MORE",
            kMatchColour);
  }
}

void ClearMatches(Console& console) {
  const KeepCursor keep(console);
  Blank(console);
}

}  // namespace tarnveld
