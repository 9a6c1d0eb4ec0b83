// The reports the dialogue shows on the screen around the list's work: the
// loading text before the list file is read, the entries the journal gave
// back, the answer to an entry that was not stored (a dupe, a full list),
// and the texts of the notices about the files.

#ifndef TARNVELD_DIALOGUE_REPORTS_HPP_
#define TARNVELD_DIALOGUE_REPORTS_HPP_

#include <chrono>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "dupelist/dupe_list.hpp"
#include "dupelist/file_failure.hpp"
#include "dupelist/journal.hpp"
#include "dupelist/lookup.hpp"

namespace tarnveld {

// How long a dupe or list-full report stays before the next prompt.
inline constexpr std::chrono::milliseconds kReportPause{1000};

// The screen cleared to blue, 30 blanks and "LOADING TARNVELD.LST" on row 10
// in blinking yellow, shown at once; afterwards the colours are 30 on 1 and
// the cursor is at row 11, column 1.
void ShowLoading(Console& console);

// "RECOVERED n ENTRIES FROM TARNVELD.JNL" ("1 ENTRY") on row 10 from column
// 31, in the colours in force (the loading text's), shown for `pause`.
void ShowRecovered(Console& console, int entries, std::chrono::milliseconds pause);

// "RECEIVED n ENTRIES FROM THE SHARED LIST" ("1 ENTRY") on row 10 from
// column 31 as ShowRecovered shows its text, blank-padded to cover it.
void ShowReceived(Console& console, int entries, std::chrono::milliseconds pause);

// The FatalReport's words for `failure`: "Disk full at address 0D2C:0236".
std::string FailureReport(const FileFailure& failure);

// What the start did with a journal that the operator should know of, for
// row 24 until the first key; "" when nothing:
//   "TARNVELD.JNL SET ASIDE AS TARNVELD.JNL.BAD: 50 SOUND ENTRIES, NOT
//   REPLAYED" (a journal that could not be replayed), or
//   "TARNVELD.JNL: 2 UNTYPABLE ENTRIES LEFT OUT, KEPT IN TARNVELD.JNL.BAD"
//   (keys no editor makes, never shown).
std::string StartNotice(const JournalStart& start);

// Row 24's notice, until the first key, for a run that goes on without a
// lock on its list (list_lock.hpp) where StartNotice has nothing to say.
inline constexpr std::string_view kUnlockedNotice =
    "NO LOCK ON TARNVELD.LST - START NO OTHER TARNVELD ON THIS LIST";

// The notice that the journal cannot be written, in the words of the
// FatalReport for `failure`: "Disk full: CAN'T WRITE TARNVELD.JNL - ENTRIES
// KEPT IN MEMORY" (notice_row.hpp shows it).
std::string JournalNotice(const FileFailure& failure);

// The notice that the position works alone, for `reason` in capitals:
// "SHARED LIST: UNREACHABLE - WORKING ALONE" (notice_row.hpp shows it).
std::string ShareNotice(std::string_view reason);

// What AddEntry's `result` for `key` tells the operator. A dupe: beep,
// EntryKey, a blank, "is a DUPE!" and 10 blanks from row 12 column 30 in
// blinking light red, the pause, a beep. A full list: "CAN'T ADD - THE LIST
// IS FULL!" and 17 blanks there, the pause, no beep. A stored entry: nothing.
void ShowAddResult(Console& console, AddResult result, const SlotKey& key);

}  // namespace tarnveld

#endif  // TARNVELD_DIALOGUE_REPORTS_HPP_
