// What a band of rows of the in-memory screen shows, as runs of text: for
// the tests of the rows that list entries or calls while an entry is typed.

#ifndef TARNVELD_TESTS_SUPPORT_CELL_RUNS_HPP_
#define TARNVELD_TESTS_SUPPORT_CELL_RUNS_HPP_

#include <ostream>
#include <string>
#include <vector>

#include "console/screen.hpp"

namespace tarnveld::testing {

// A run of non-blank cells, with the colour of its first cell.
struct Shown {
  int row, column;
  std::string text;
  int fg;
  friend bool operator==(const Shown&, const Shown&) = default;
};

inline void PrintTo(const Shown& s, std::ostream* os) {
  *os << "{" << s.row << "," << s.column << ",\"" << s.text << "\"," << s.fg << "}";
}

// Every run of rows `first` to `last`; runs one blank apart ("AND 3 MORE")
// are joined.
inline std::vector<Shown> RunsIn(const Screen& screen, int first, int last) {
  std::vector<Shown> shown;
  for (int r = first; r <= last; ++r) {
    for (int c = 1; c <= kScreenColumns; ++c) {
      if (screen.at(r, c).code == ' ') continue;
      Shown run{r, c, "", screen.at(r, c).fg};
      while (c <= kScreenColumns && screen.at(r, c).code != ' ') {
        run.text += static_cast<char>(screen.at(r, c).code);
        ++c;
      }
      if (!shown.empty() && shown.back().row == r &&
          shown.back().column + static_cast<int>(shown.back().text.size()) + 1 == run.column) {
        shown.back().text += " " + run.text;
      } else {
        shown.push_back(run);
      }
    }
  }
  return shown;
}

}  // namespace tarnveld::testing

#endif  // TARNVELD_TESTS_SUPPORT_CELL_RUNS_HPP_
