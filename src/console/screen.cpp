/*
 * Applies printed text to the cell array and the cursor. Print acts on the control codes and
 * passes other characters to Put, which writes one cell and relies on LineEnd to wrap. LineEnd is
 * the one place that scrolls, and new or blanked cells take the current colours.
 */
#include "console/screen.hpp"

#include <algorithm>
#include <ostream>

namespace tarnveld {

std::string Screen::Text(int r, int from, int to) const {
  std::string text;
  for (int c = from; c <= to; ++c) text.push_back(static_cast<char>(at(r, c).code));
  return text;
}

void Screen::Clear() {
  cells.fill(Cell{' ', fg, bg});
  row = 1;
  column = 1;
}

void Screen::LineEnd() {
  column = 1;
  if (row < kScreenRows - 1) {
    ++row;
    return;
  }
  // Rows 1-24 scroll; row 25 is left alone.
  constexpr int kScrolled = kScreenRows - 1;
  // Moves rows 2-24 (cells 80-1919) onto rows 1-23. The ranges overlap, but a forward copy is
  // right because the target lies before the source.
  std::copy(cells.begin() + kScreenColumns, cells.begin() + kScrolled * kScreenColumns,
            cells.begin());
  std::fill(cells.begin() + (kScrolled - 1) * kScreenColumns,
            cells.begin() + kScrolled * kScreenColumns, Cell{' ', fg, bg});
}

void Screen::Put(std::uint8_t code) {
  at(row, column) = Cell{code, fg, bg};
  if (++column > kScreenColumns) LineEnd();
}

int Screen::Print(std::string_view text) {
  // At column 75 the room is 6. The text's size counts control codes too, though they may fill no
  // cell.
  const int room = kScreenColumns - column + 1;
  if (column > 1 && static_cast<int>(text.size()) > room) LineEnd();
  int bells = 0;
  for (char ch : text) {
    switch (ch) {
      case kBellCode:
        ++bells;
        break;
      case kReturnCode:
      case kLineFeedCode:
        LineEnd();
        break;
      case kFormFeedCode:
        Clear();
        break;
      case kTabCode:
        // Writes before testing, so a tab at column 1 still moves to 9. From column 73 the eighth
        // blank wraps to column 1, which also ends the loop.
        do {
          Put(' ');
        } while ((column - 1) % 8 != 0);
        break;
      case kCursorLeftCode:
        if (column > 1) {
          --column;
        } else if (row > 1) {
          --row;
          column = kScreenColumns;
        }
        break;
      case kCursorRightCode:
        // Unlike a line end, this can step from row 24 into row 25, and it never scrolls.
        if (column < kScreenColumns) {
          ++column;
        } else if (row < kScreenRows) {
          ++row;
          column = 1;
        }
        break;
      default:
        Put(static_cast<std::uint8_t>(ch));
    }
  }
  return bells;
}

void PrintTo(const Screen& screen, std::ostream* os) {
  *os << "\n";
  for (int r = 1; r <= kScreenRows; ++r) {
    *os << (r < 10 ? " " : "") << r << "|";
    for (int c = 1; c <= kScreenColumns; ++c) {
      const std::uint8_t code = screen.at(r, c).code;
      *os << (code >= 32 && code < 127 ? static_cast<char>(code) : '.');
    }
    *os << "|\n";
  }
  *os << "cursor " << screen.row << "," << screen.column << " colours "
      << static_cast<int>(screen.fg) << " on " << static_cast<int>(screen.bg) << " border "
      << static_cast<int>(screen.border) << "\n";
}

}  // namespace tarnveld
