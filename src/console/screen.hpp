// The 80x25 text screen as a plain value: cells, cursor and colours.
//
// This is what the operator sees, independent of any terminal: the dialogue
// prints through it and tests read it. It knows nothing of curses; the
// terminal device only mirrors it.
//
// Positions count from 1 at the top left: rows 1-25, columns 1-80.
// A cell holds a character code 0-255, a foreground 0-31 (16 and up blink)
// and a background 0-7.

#ifndef TARNVELD_CONSOLE_SCREEN_HPP_
#define TARNVELD_CONSOLE_SCREEN_HPP_

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace tarnveld {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;

// Codes that printing acts on instead of writing them.
inline constexpr char kBellCode = 7;
inline constexpr char kTabCode = 9;
inline constexpr char kLineFeedCode = 10;
inline constexpr char kFormFeedCode = 12;
inline constexpr char kReturnCode = 13;
inline constexpr char kCursorRightCode = 28;
inline constexpr char kCursorLeftCode = 29;

struct Cell {
  std::uint8_t code = ' ';
  std::uint8_t fg = 7;
  std::uint8_t bg = 0;
  friend bool operator==(const Cell&, const Cell&) = default;
};

struct Screen {
  std::array<Cell, kScreenRows * kScreenColumns> cells{};
  int row = 1;  // cursor
  int column = 1;
  std::uint8_t fg = 7;
  std::uint8_t bg = 0;
  std::uint8_t border = 0;

  friend bool operator==(const Screen&, const Screen&) = default;

  // REQUIRES: 1 <= row <= 25, 1 <= column <= 80.
  Cell& at(int r, int c) { return cells[(r - 1) * kScreenColumns + (c - 1)]; }
  const Cell& at(int r, int c) const { return cells[(r - 1) * kScreenColumns + (c - 1)]; }

  // The codes of row r from column `from` to column `to`, one byte a cell.
  std::string Text(int r, int from = 1, int to = kScreenColumns) const;

  // All 25 rows blank in the current colours; cursor to 1,1.
  void Clear();

  // Column 1 of the next row; on row 24 or 25 rows 1-24 scroll up instead
  // and the cursor stays on its row.
  void LineEnd();

  // Prints by the console's rules: when the text does not fit in the rest of
  // the row and the cursor is past column 1, a line end comes first. Each
  // character is written at the cursor in the current colours, which moves
  // on and wraps after column 80. Codes 13 and 10 are a line end, 12 clears,
  // 9 writes blanks up to the next column 1 + 8k, 29 and 28 move the cursor
  // left and right, 7 writes nothing; every other code is written.
  // Returns how many bells (code 7) the text held, for the caller to sound.
  int Print(std::string_view text);

  // Writes one code at the cursor and moves on, whatever the code.
  void Put(std::uint8_t code);
};

// A readable dump for test failures: the 25 rows as text, then the cursor
// and colours.
void PrintTo(const Screen& screen, std::ostream* os);

}  // namespace tarnveld

#endif  // TARNVELD_CONSOLE_SCREEN_HPP_
