// Lookup and insertion: has this entry been worked before?
//
// LookupEntry walks the tree from RootSlot by the key order. AddEntry stores
// a new key in the slot at the head of the free chain and links it under the
// last slot the walk visited. AddOrReport does the same for the dialogue and
// tells the operator about dupes and a full list on the MessageLine.

#ifndef TARNVELD_DUPELIST_LOOKUP_HPP_
#define TARNVELD_DUPELIST_LOOKUP_HPP_

#include <chrono>

#include "console/console.hpp"
#include "dupelist/dupe_list.hpp"

namespace tarnveld {

// How long a dupe or list-full report stays before the next prompt.
inline constexpr std::chrono::milliseconds kReportPause{1000};

struct Lookup {
  bool found = false;
  int slot = 0;           // the slot holding the key, when found
  int parent = 0;         // otherwise: the slot the new key hangs under (0: none)
  bool go_right = false;  // and on which side
};

// The walk. Only slots that hold entries are visited, so an entry that
// begins with "-" is found like any other. A link outside the entries or
// back up the list (slots are taken in order, so a child's slot is always
// above its parent's) ends the walk as not found, with `parent` and
// `go_right` naming the bad link: the walk always ends within 1499 steps.
Lookup LookupEntry(const DupeList& list, const SlotKey& key);

enum class AddResult { kStored, kDupe, kFull };

// Stores `key` unless it is there already or no slot is left. The first
// refusal for lack of room moves NextFreeSlot to 1501 and leaves slot 1500
// free; later ones change nothing. Prints nothing.
AddResult AddEntry(DupeList& list, const SlotKey& key);

// AddEntry for the dialogue. A dupe: beep, EntryKey, a blank, "is a DUPE!"
// and 10 blanks from row 12 column 30 in colour 28, the pause, a beep. A
// full list: "CAN'T ADD - THE LIST IS FULL!" and 17 blanks there, the pause,
// no beep. A stored entry prints nothing.
AddResult AddOrReport(Console& console, DupeList& list, const SlotKey& key);

}  // namespace tarnveld

#endif  // TARNVELD_DUPELIST_LOOKUP_HPP_
