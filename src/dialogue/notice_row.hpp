// Row 24, the one row on which the dialogue tells the operator about its
// files, and which every window shows (a 24-row terminal too). Several
// notices share it; each is set and cleared by the part of the dialogue it
// reports on, and the row shows the most urgent one that is set:
//
//   1. kSaveFailed: a save that failed while entries were held only in
//      memory, in the FatalReport's words ("Disk full at address
//      0D2C:0236"); cleared by the next entry stored or save;
//   2. kJournal: the journal cannot be written ("Disk full: CAN'T WRITE
//      TARNVELD.JNL - ENTRIES KEPT IN MEMORY"), until it catches up;
//   3. kStart: what the start set aside or left out of the journal, or
//      that the run has no lock on its list, until the operator's first key;
//   4. kShare: the position works alone, its shared list out of reach
//      ("SHARED LIST: UNREACHABLE - WORKING ALONE"), until it links up.
//
// A notice is printed in light red from column 1, without a line end, so
// that nothing scrolls; the rest of the row is blank. Drawing the row
// leaves the cursor and the colours as it found them.

#ifndef TARNVELD_DIALOGUE_NOTICE_ROW_HPP_
#define TARNVELD_DIALOGUE_NOTICE_ROW_HPP_

#include <array>
#include <string>

#include "console/console.hpp"

namespace tarnveld {

class NoticeRow {
 public:
  // Most urgent first.
  enum class Notice { kSaveFailed, kJournal, kStart, kShare };

  explicit NoticeRow(Console& console) : console_(console) {}

  // Sets `notice` to `text` (at most 79 characters; "" clears it), and
  // draws the row again if what it shows changed.
  void Set(Notice notice, std::string text);
  // Draws the row again, for a screen that was cleared.
  void Redraw();

 private:
  const std::string& Shown() const;

  Console& console_;
  std::array<std::string, 4> texts_;
  std::string drawn_;
};

}  // namespace tarnveld

#endif  // TARNVELD_DIALOGUE_NOTICE_ROW_HPP_
