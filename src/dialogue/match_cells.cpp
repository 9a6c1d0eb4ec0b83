/*
 * Turns cell numbers into screen positions and writes there, leaving the cursor moved and the
 * foreground changed for the caller to restore.
 */
#include "dialogue/match_cells.hpp"

#include <iterator>
#include <string>

#include "dialogue/layout.hpp"

namespace tarnveld {

namespace {

using namespace layout;

constexpr std::size_t kPerRow = std::size(kMatchCellColumns);
constexpr int kFirstColumn = kMatchCellColumns[0];
constexpr int kLastColumn = kMatchCellColumns[kPerRow - 1] + kMatchCellWidth - 1;

}  // namespace

void CellRows::Blank(Console& console, int colour) const {
  console.SetForeground(colour);
  // Columns 10 to 71, so 62 blanks: the gap column between two cells is cleared too.
  const std::string blanks(kLastColumn - kFirstColumn + 1, ' ');
  for (int r = first_row; r < first_row + rows; ++r) {
    console.MoveTo(r, kFirstColumn);
    console.Write(blanks);
  }
}

void CellRows::Put(Console& console, std::size_t cell, std::string_view text, int colour) const {
  // Cell 4 lies in the second row of the band, at column 31.
  console.MoveTo(first_row + static_cast<int>(cell / kPerRow), kMatchCellColumns[cell % kPerRow]);
  console.SetForeground(colour);
  console.Write(text.substr(0, kMatchCellWidth));
}

void CellRows::PutMore(Console& console, std::size_t found, int colour) const {
  if (found <= cells()) return;
  // 19 found in 18 cells reads "AND 2 MORE", as this cell gives up its own entry.
  Put(console, cells() - 1, "AND " + std::to_string(found - Shown(found)) + " MORE", colour);
}

}  // namespace tarnveld
