// The worked-before rows of `tarnveld --partial`: while an entry is typed,
// rows 14-19 show the entries of the list that begin with it, so that the
// operator sees before Enter whether, and on which bands and modes, a call
// was worked.
//
// The entries come from the tree's prefix walk (MatchPrefix), in key order,
// three cells a row from columns 10, 31 and 52, each entry without its
// trailing blanks and written as the entry field writes characters. Light
// grey on blue; the entry Enter would report as a dupe in light red. With
// more than 18 matches the 18th cell reads "AND n MORE". Nothing is shown
// for fewer than 2 characters. Both calls leave the cursor and the colours
// as they found them.

#ifndef TARNVELD_DIALOGUE_PARTIAL_HPP_
#define TARNVELD_DIALOGUE_PARTIAL_HPP_

#include <string_view>

#include "console/console.hpp"
#include "dupelist/dupe_list.hpp"

namespace tarnveld {

// Redraws rows 14-19 for `entry_text`.
void ShowMatches(Console& console, const DupeList& list, std::string_view entry_text);

// Blanks rows 14-19.
void ClearMatches(Console& console);

}  // namespace tarnveld

#endif  // TARNVELD_DIALOGUE_PARTIAL_HPP_
