// The console's printing rules, as the operator would see them on the screen.

#include "console/screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.hpp"
#include "support/scripted_device.hpp"

namespace tarnveld {
namespace {

struct CellAt {
  int row, column;
  char code;
  int fg = -1;  // -1: not checked
  int bg = -1;
};

struct PrintCase {
  const char* name;
  int row, column;
  std::string text;
  bool line_end;
  int end_row, end_column;
  std::vector<CellAt> cells;
  int bells = 0;
};

void PrintAs(Console& console, const std::string& text, bool line_end) {
  if (line_end) {
    console.PrintLine(text);
  } else {
    console.Print(text);
  }
}

TEST(ScreenPrint, FollowsThePrintingRules) {
  const std::vector<PrintCase> cases = {
      {"plain text moves the cursor",
       5,
       10,
       "ABC",
       false,
       5,
       13,
       {{5, 10, 'A'}, {5, 11, 'B'}, {5, 12, 'C'}, {5, 13, ' '}}},
      {"line end goes to column 1 of the next row", 5, 10, "AB", true, 6, 1, {{5, 11, 'B'}}},
      {"a text that does not fit starts on the next row",
       3,
       75,
       "ABCDEFGH",
       false,
       4,
       9,
       {{3, 75, ' '}, {4, 1, 'A'}, {4, 8, 'H'}}},
      {"a text that exactly fits stays and wraps after column 80",
       3,
       75,
       "ABCDEF",
       false,
       4,
       1,
       {{3, 75, 'A'}, {3, 80, 'F'}}},
      {"from column 1 a long text wraps instead",
       3,
       1,
       std::string(85, 'x'),
       false,
       4,
       6,
       {{3, 80, 'x'}, {4, 5, 'x'}, {4, 6, ' '}}},
      {"line end on row 24 scrolls rows 1-24",
       24,
       1,
       "LAST",
       true,
       24,
       1,
       {{23, 1, 'L'}, {24, 1, ' '}, {25, 1, ' '}}},
      {"line end on row 25 scrolls too", 25, 1, "Z", true, 25, 1, {{25, 1, 'Z'}}},
      {"bell writes nothing and rings", 1, 1, "A\aB", false, 1, 3, {{1, 1, 'A'}, {1, 2, 'B'}}, 1},
      {"code 29 moves left, code 28 right",
       2,
       5,
       "A\x1d"
       "B\x1c"
       "C",
       false,
       2,
       8,
       {{2, 5, 'B'}, {2, 6, ' '}, {2, 7, 'C'}}},
      {"code 29 at column 1 goes to column 80 of the row above",
       4,
       1,
       "\x1d"
       "E",
       false,
       4,
       1,
       {{3, 80, 'E'}}},
      {"code 29 at 1,1 stays",
       1,
       1,
       "\x1d"
       "E",
       false,
       1,
       2,
       {{1, 1, 'E'}}},
      {"13 and 10 are line ends",
       2,
       5,
       "A\rB\nC",
       false,
       4,
       2,
       {{2, 5, 'A'}, {3, 1, 'B'}, {4, 1, 'C'}}},
      {"tab writes blanks to column 1 + 8k",
       2,
       3,
       "X\tY",
       false,
       2,
       10,
       {{2, 3, 'X'}, {2, 9, 'Y'}}},
      {"8 and 27 are written as characters",
       2,
       1,
       "\b\x1b",
       false,
       2,
       3,
       {{2, 1, '\b'}, {2, 2, '\x1b'}}},
      {"code 12 clears the screen", 9, 9, "A\fB", false, 1, 2, {{9, 9, ' '}, {1, 1, 'B'}}},
  };
  for (const PrintCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedDevice device;
    Console console(device, device);
    console.SetColours(14, 1, 1);
    console.MoveTo(c.row, c.column);
    PrintAs(console, c.text, c.line_end);
    EXPECT_EQ(console.Row(), c.end_row);
    EXPECT_EQ(console.Column(), c.end_column);
    for (const CellAt& cell : c.cells) {
      SCOPED_TRACE("cell " + std::to_string(cell.row) + "," + std::to_string(cell.column));
      EXPECT_EQ(console.screen().at(cell.row, cell.column).code,
                static_cast<std::uint8_t>(cell.code));
    }
    EXPECT_EQ(device.bells(), c.bells);
  }
}

TEST(ScreenPrint, CharactersTakeTheColoursCurrentWhenWritten) {
  testing::ScriptedDevice device;
  Console console(device, device);
  console.SetColours(14, 1, 1);
  console.Print("A");
  console.SetForeground(28);
  console.Print("B");
  EXPECT_EQ(console.screen().at(1, 1), (Cell{'A', 14, 1}));
  EXPECT_EQ(console.screen().at(1, 2), (Cell{'B', 28, 1}));
  EXPECT_EQ(console.screen().border, 1);
}

TEST(ScreenPrint, ScrollBlanksRow24InTheCurrentColours) {
  testing::ScriptedDevice device;
  Console console(device, device);
  console.SetColours(7, 4, 0);
  console.MoveTo(24, 1);
  console.PrintLine("X");
  EXPECT_EQ(console.screen().at(24, 1), (Cell{' ', 7, 4}));
  EXPECT_EQ(console.screen().at(23, 1), (Cell{'X', 7, 4}));
}

// Rows 1-25 marked "A" to "Y" in column 1, so that a scroll shows.
TEST(ScreenPrint, ReachingTheBottomScrollsRowsOneToTwentyFourOnly) {
  const struct {
    const char* name;
    int row, column;
    std::string text;
    bool line_end;
    int end_row, end_column;
    bool scrolled;
  } cases[] = {
      {"line end on row 25", 25, 2, "z", true, 25, 1, true},
      {"line end on row 24", 24, 2, "z", true, 24, 1, true},
      {"wrap after column 80 on row 24", 24, 80, "z", false, 24, 1, true},
      {"wrap after column 80 on row 25", 25, 80, "z", false, 25, 1, true},
      {"tab from column 80 on row 23 wraps without a scroll", 23, 80, "\t", false, 24, 1, false},
      {"tab from column 80 on row 24 scrolls", 24, 80, "\t", false, 24, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedDevice device;
    Console console(device, device);
    for (int r = 1; r <= kScreenRows; ++r) {
      console.MoveTo(r, 1);
      console.Print(std::string(1, static_cast<char>('A' + r - 1)));
    }
    console.MoveTo(c.row, c.column);
    PrintAs(console, c.text, c.line_end);
    EXPECT_EQ(console.Row(), c.end_row);
    EXPECT_EQ(console.Column(), c.end_column);
    const Screen& s = console.screen();
    EXPECT_EQ(s.at(25, 1).code, 'Y');  // never scrolled
    if (c.scrolled) {
      EXPECT_EQ(s.at(1, 1).code, 'B');
      EXPECT_EQ(s.at(23, 1).code, 'X');
      EXPECT_EQ(s.Text(24), std::string(80, ' '));
    } else {
      EXPECT_EQ(s.at(1, 1).code, 'A');
      EXPECT_EQ(s.at(24, 1).code, 'X');
    }
    // What was written at column 80 went up with its row, or stayed on 25.
    if (c.column == 80) {
      const int row = c.scrolled && c.row == 24 ? 23 : c.row;
      EXPECT_EQ(s.at(row, 80).code, c.text == "\t" ? ' ' : 'z');
    }
  }
}

TEST(ScreenPrint, ClearFillsTheCurrentColoursAndHomesTheCursor) {
  testing::ScriptedDevice device;
  Console console(device, device);
  console.SetColours(14, 1, 1);
  console.MoveTo(7, 7);
  console.ClearScreen();
  for (int r = 1; r <= kScreenRows; ++r) {
    for (int c = 1; c <= kScreenColumns; ++c)
      ASSERT_EQ(console.screen().at(r, c), (Cell{' ', 14, 1}));
  }
  EXPECT_EQ(console.Row(), 1);
  EXPECT_EQ(console.Column(), 1);
}

TEST(ScreenPrint, IntegersPrintAsSignDigitsAndOneBlank) {
  const struct {
    int value;
    const char* text;
  } cases[] = {{1, " 1 "}, {1501, " 1501 "}, {0, " 0 "}, {-5, "-5 "}, {-32768, "-32768 "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    testing::ScriptedDevice device;
    Console console(device, device);
    console.MoveTo(10, 48);
    console.PrintIntegerLine(c.value);
    EXPECT_EQ(console.screen().Text(10, 48, 47 + static_cast<int>(std::string(c.text).size())),
              c.text);
    EXPECT_EQ(console.Row(), 11);
    EXPECT_EQ(console.Column(), 1);
  }
}

TEST(ConsoleStart, IsClearSevenOnZeroAtOneOne) {
  testing::ScriptedDevice device;
  Console console(device, device);
  EXPECT_EQ(console.screen().at(25, 80), (Cell{' ', 7, 0}));
  EXPECT_EQ(console.screen().border, 0);
  EXPECT_EQ(console.Row(), 1);
  EXPECT_EQ(console.Column(), 1);
}

}  // namespace
}  // namespace tarnveld
