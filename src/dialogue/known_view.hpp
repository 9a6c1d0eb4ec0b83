// The known-calls rows of `tarnveld --known FILE`: while an entry is typed,
// rows 5-8 show the known calls (known/known_calls.hpp) that hold its call
// part, then those one character away from it, so that the operator sees a
// miscopied call before Enter. Knows no file: it is given the index.
//
// The call part is EntryText up to its first '-' or blank. With 3 or more
// characters in it, the calls are written as the file writes them, three
// cells a row from columns 10, 31 and 52 over rows 5-8: those holding it
// in light cyan, the one equal to it (capitals ignored) in white, those one
// away in yellow, all on the background in force (the entry field's blue).
// With more than 12 the 12th cell reads "AND n MORE" in light grey. With
// fewer than 3 characters the rows are blank. Both calls leave the cursor
// and the colours as they found them.

#ifndef TARNVELD_DIALOGUE_KNOWN_VIEW_HPP_
#define TARNVELD_DIALOGUE_KNOWN_VIEW_HPP_

#include <cstddef>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "known/known_calls.hpp"

namespace tarnveld {

// EntryText up to its first '-' or blank.
std::string_view CallPart(std::string_view entry_text);

// Redraws rows 5-8 for `entry_text`.
void ShowKnownCalls(Console& console, const known::KnownCalls& calls, std::string_view entry_text);

// Blanks rows 5-8.
void ClearKnownCalls(Console& console);

// Row 24's start notice when reading the file left lines out: "KNOWN
// CALLS: 2 LINES LEFT OUT" ("1 LINE"); "" when none was.
std::string KnownCallsNotice(const known::KnownCalls& calls);

}  // namespace tarnveld

#endif  // TARNVELD_DIALOGUE_KNOWN_VIEW_HPP_
