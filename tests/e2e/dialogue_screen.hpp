// What the operator sees of the dialogue, as the end-to-end tests look for
// it: the banner texts, the prompt and entry field on row 12, the reports.

#ifndef TARNVELD_TESTS_E2E_DIALOGUE_SCREEN_HPP_
#define TARNVELD_TESTS_E2E_DIALOGUE_SCREEN_HPP_

#include <algorithm>
#include <string>
#include <string_view>

#include "e2e/pty_session.hpp"
#include "support/temp_dir.hpp"

namespace tarnveld::e2e {

inline constexpr std::string_view kTitle = "TARNVELD : HAM RADIO DUPING PROGRAM";
inline constexpr std::string_view kHint = "Remember to use ALL duping information at the prompt!";
inline constexpr std::string_view kExample =
    "For example:   >QX7ZRK-80-CW   to indicate a band and mode as well.";
inline constexpr std::string_view kFullText = "CAN'T ADD - THE LIST IS FULL!";
inline constexpr int kMessageRow = 12;
inline constexpr int kPromptColumn = 30;
inline constexpr int kFieldColumn = 31;
inline constexpr int kFieldWidth = 20;
inline constexpr char kListFile[] = "TARNVELD.LST";

// Where the program's 80x25 screen stands in a terminal of `rows` x
// `columns` (centred; a terminal of 24 rows shows rows 1-24): the terminal
// position of the program's row 1, column 1, less one.
struct Origin {
  int top = 0;
  int left = 0;
};
inline Origin CentredIn(int rows, int columns) {
  const int shown = std::min(rows, 25);
  return Origin{(rows - shown) / 2, (columns - 80) / 2};
}

// The entry field showing `typed`: the text, then underscores to its end.
inline std::string Field(std::string_view typed) {
  return std::string(typed) + std::string(kFieldWidth - typed.size(), '_');
}

inline bool RowIsBlank(const Snapshot& s, int row) {
  return s.Row(row).find_first_not_of(' ') == std::string::npos;
}

// The prompt is up with `typed` in the field and the cursor just after it.
inline bool PromptShows(const Snapshot& s, std::string_view typed = {}, Origin at = {}) {
  const int row = at.top + kMessageRow;
  if (row > s.rows() || s.columns() < at.left + 80) return false;
  return s.Text(row, at.left + kPromptColumn, 1 + kFieldWidth) == ">" + Field(typed) &&
         s.cursor_row == row &&
         s.cursor_column == at.left + kFieldColumn + static_cast<int>(typed.size());
}

// The dupe report for `entry`: the entry padded to 20, a blank, the text.
inline std::string DupeLine(std::string_view entry) {
  std::string key(entry);
  key.resize(20, ' ');
  return key + " is a DUPE!";
}

// The banner's texts where the program puts them.
inline ::testing::AssertionResult BannerShown(const Snapshot& s, Origin at = {}) {
  struct Line {
    int row;
    int column;
    std::string_view text;
  };
  for (const Line& line : {Line{1, 23, kTitle}, Line{21, 15, kHint}, Line{23, 7, kExample}}) {
    const int row = at.top + line.row;
    if (row > s.rows() ||
        s.Text(row, at.left + line.column, static_cast<int>(line.text.size())) != line.text) {
      return ::testing::AssertionFailure() << "row " << line.row << " does not show \"" << line.text
                                           << "\" from column " << line.column << "\n"
                                           << s.Dump();
    }
  }
  return ::testing::AssertionSuccess();
}

// A fresh directory and the program started in it, ready at the prompt.
class E2eTest : public ::testing::Test {
 protected:
  std::unique_ptr<PtySession> Start(SessionOptions options = {}) {
    if (options.directory.empty()) options.directory = dir_.path();
    auto session = std::make_unique<PtySession>(options);
    const Origin at = CentredIn(options.rows, options.columns);
    EXPECT_TRUE(session->WaitUntil([&](const Snapshot& s) { return PromptShows(s, {}, at); },
                                   kWaitLimit, "the prompt"));
    return session;
  }

  // Types `entry` (not empty), waits for its echo, then Enter, and waits for
  // the next prompt: the echo first, so that the clean field afterwards can
  // only be the next prompt.
  static ::testing::AssertionResult Enter(PtySession& s, std::string_view entry) {
    s.SendKeys(entry);
    auto echoed = s.WaitUntil([&](const Snapshot& now) { return PromptShows(now, entry); },
                              kWaitLimit, "the echo of \"" + std::string(entry) + "\"");
    if (!echoed) return echoed;
    s.SendKeys("\r");
    return s.WaitUntil([](const Snapshot& now) { return PromptShows(now); }, kWaitLimit,
                       "the next prompt");
  }

  // Enters `entry`, which must be in the list: the dupe report, two bells
  // and then the next prompt.
  static ::testing::AssertionResult ReportsDupe(PtySession& s, std::string_view entry) {
    const int bells = s.bells();
    s.SendKeys(std::string(entry) + "\r");
    if (auto shown = s.WaitForText(kMessageRow, kPromptColumn, DupeLine(entry)); !shown) {
      return shown;
    }
    auto prompt = s.WaitUntil([](const Snapshot& now) { return PromptShows(now); }, kWaitLimit,
                              "the next prompt");
    if (!prompt) return prompt;
    if (s.bells() != bells + 2) {
      return ::testing::AssertionFailure()
             << "the dupe \"" << entry << "\" rang " << s.bells() - bells << " bells, not 2";
    }
    return ::testing::AssertionSuccess();
  }

  // Options for a terminal of `rows` x `columns` in the test's directory.
  SessionOptions Sized(int rows, int columns) const {
    SessionOptions options;
    options.directory = dir_.path();
    options.rows = rows;
    options.columns = columns;
    return options;
  }

  tarnveld::testing::TempDir dir_;
};

}  // namespace tarnveld::e2e

#endif  // TARNVELD_TESTS_E2E_DIALOGUE_SCREEN_HPP_
