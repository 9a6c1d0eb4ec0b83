// Lookup and insertion: has this entry been worked before?
//
// LookupEntry walks the tree from RootSlot by the key order. AddEntry stores
// a new key in the slot at the head of the free chain and links it under the
// last slot the walk visited, and says what happened; showing it to the
// operator is the dialogue's business.

#ifndef TARNVELD_DUPELIST_LOOKUP_HPP_
#define TARNVELD_DUPELIST_LOOKUP_HPP_

#include <cstddef>
#include <string_view>
#include <vector>

#include "dupelist/dupe_list.hpp"

namespace tarnveld {

struct Lookup {
  bool found = false;
  int slot = 0;           // the slot holding the key, when found
  int parent = 0;         // otherwise: the slot the new key hangs under (0: none)
  bool go_right = false;  // and on which side
};

// The walk. Only slots that hold entries are visited, so an entry that
// begins with "-" is found like any other. A link that is not sound
// (SoundChild in tree.hpp) ends the walk as not found, with `parent` and
// `go_right` naming it: the walk always ends within 1499 steps.
Lookup LookupEntry(const DupeList& list, const SlotKey& key);

enum class AddResult {
  kStored,  // the key took the slot that was NextFreeSlot
  kDupe,    // the key is in the list already; nothing changed
  kFull,    // no slot is left; nothing stored
};

// Stores `key` unless it is there already or no slot is left. The first
// refusal for lack of room moves NextFreeSlot to 1501 and leaves slot 1500
// free; later ones change nothing.
AddResult AddEntry(DupeList& list, const SlotKey& key);

// Where the last of a run of insertions ended: its slot, and the slots of
// the nearest smaller and larger keys on the way to it (`low`, `high`; 0 for
// none). A key strictly between those two walks from the root to that slot, every
// comparison on the way coming out the same, so its walk may start there:
// entries replayed in order then cost a step each, not the whole chain.
struct Finger {
  int slot = 0;
  int low = 0;
  int high = 0;
};

// AddEntry, with the walk started at `finger` when the key lies between its
// bounds, and `finger` moved to the key's slot (stored or found). The list
// ends exactly as AddEntry leaves it. REQUIRES: nothing else changed the
// list since `finger` was last moved.
AddResult AddEntry(DupeList& list, const SlotKey& key, Finger& finger);

// The entries that begin with `prefix`, compared byte for byte as the
// lookup compares keys (blanks count, small and capital letters differ).
struct PrefixMatches {
  std::vector<int> slots;  // the first `limit` of them, in key order
  int count = 0;           // how many there are in all
};

// Walks the tree in key order (WalkInOrder in tree.hpp), entering only the
// subtrees that can hold keys with that beginning: within 1499 steps and a
// stack of at most that depth, whatever the tables hold.
PrefixMatches MatchPrefix(const DupeList& list, std::string_view prefix, std::size_t limit);

}  // namespace tarnveld

#endif  // TARNVELD_DUPELIST_LOOKUP_HPP_
