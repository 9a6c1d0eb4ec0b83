// The dialogue driver: the program's main flow.
//
// Loads the list (or builds an empty one behind "INITIALIZING LIST"), draws
// the banner, then prompts on row 12 for one entry a cycle. "EXIT ONLY"
// ends the run unsaved; "NUMBER IN LIST" shows NextFreeSlot at row 10,
// column 48 for a pause; "EXIT AND SAVE" saves the list and ends the run.
// Every other entry goes to AddEntry, and what came of it to ShowAddResult.
// A failing file operation ends the run with the FatalReport printed at the
// cursor, except a save that fails while an entry is held only in memory:
// its report goes to row 24 (notice_row.hpp) and the prompt returns, so
// that the operator can make room and save again. However the run ends,
// the journal gets one last try at every entry not yet in it.
//
// With a shared list (--share) the start offers it every entry the list
// holds and takes in what it holds; at Enter an entry the list lacks is
// offered to it first; entries stored elsewhere come in while the operator
// waits at the prompt; and row 24 says while the position works alone.
// Which server, if any, is the shared list's own business.

#ifndef TARNVELD_DIALOGUE_DRIVER_HPP_
#define TARNVELD_DIALOGUE_DRIVER_HPP_

#include <chrono>
#include <string>

#include "console/console.hpp"
#include "dupelist/file_system.hpp"
#include "known/known_calls.hpp"
#include "share/shared_list.hpp"

namespace tarnveld {

// How long a text on the status row (row 10) stays: NUMBER IN LIST's count,
// and the journal's recovery text at the start.
inline constexpr std::chrono::milliseconds kStatusPause{2000};
// How long entries received from the shared list may wait for the journal
// when no entry is typed meanwhile.
inline constexpr std::chrono::milliseconds kReceivedJournalDelay{200};

// What the command line chose.
struct DialogueOptions {
  // rows 14-19 show the entries that begin with what is typed (partial.hpp)
  bool partial = false;
  // --known FILE: rows 5-8 show the known calls near what is typed
  // (known_view.hpp); nothing without the option.
  const known::KnownCalls* known = nullptr;
  // --share: the shared list, which decides at Enter while linked and whose
  // entries stored elsewhere come into the list and the journal as if
  // typed; nothing for a position on its own.
  share::SharedList* shared = nullptr;
  // No lock could be taken on the list (list_lock.hpp): row 24 says so
  // until the first key.
  bool unlocked = false;
};

struct RunResult {
  enum class End { kExitOnly, kSaved, kFatal };
  End end = End::kExitOnly;
  // For kFatal: the report as printed, a line end first, so that it can be
  // shown again once the terminal is restored.
  std::string report;
};

// Runs the whole dialogue on `console`, with the list file in `directory`.
// Returns when the run ends; RunInterrupted from the console passes through.
RunResult DialogueDriver(Console& console, FileSystem& fs, const std::string& directory,
                         const DialogueOptions& options = {});

}  // namespace tarnveld

#endif  // TARNVELD_DIALOGUE_DRIVER_HPP_
