// The cells in which the dialogue lists calls and entries under the
// options that show them while an entry is typed (partial.hpp,
// known_view.hpp): three cells a row of kMatchCellWidth columns from
// kMatchCellColumns, filled row by row, on a band of rows of their own.
// The callers keep the cursor and colours around them (KeepCursor).

#ifndef TARNVELD_DIALOGUE_MATCH_CELLS_HPP_
#define TARNVELD_DIALOGUE_MATCH_CELLS_HPP_

#include <cstddef>
#include <iterator>
#include <string_view>

#include "console/console.hpp"
#include "dialogue/layout.hpp"

namespace tarnveld {

// `rows` rows of cells from `first_row`.
struct CellRows {
  int first_row;
  int rows;
  constexpr std::size_t cells() const {
    return static_cast<std::size_t>(rows) * std::size(layout::kMatchCellColumns);
  }
  // Blanks them all, from the first cell's column to the last's end, in
  // `colour` on the background in force.
  void Blank(Console& console, int colour) const;
  // Writes `text`, cut to the cell's width, in cell `cell` (from 0) in
  // `colour` on the background in force.
  void Put(Console& console, std::size_t cell, std::string_view text, int colour) const;
  // How many of `found` things the cells show: all of them, or when more
  // than the cells hold, all cells but the last.
  constexpr std::size_t Shown(std::size_t found) const {
    return found > cells() ? cells() - 1 : found;
  }
  // When `found` is more than the cells hold, "AND n MORE" in the last
  // cell, n being those not shown, in `colour`.
  void PutMore(Console& console, std::size_t found, int colour) const;
};

}  // namespace tarnveld

#endif  // TARNVELD_DIALOGUE_MATCH_CELLS_HPP_
