// Damage: every rule a loaded list must keep, and what becomes of a list
// that breaks one.
//
// A list this program builds keeps these rules, and FindDamage reports each
// way a list breaks them:
//   - NextFreeSlot lies in 1-1501; the entries are slots 1 to NextFreeSlot - 1
//     (1 to 1499 when it is 1501), the n-th entry stored in slot n.
//   - RootSlot is 1 when there are entries, 0 when there are none.
//   - Every free slot s (above the entries) holds the free-chain text naming
//     s + 1, padded with blanks, and has no links.
//   - A link is sound when it names a slot above its own and within the
//     entries: entries take slots in the order they are stored, so a child
//     always lies above its parent. Every entry but the root has exactly one
//     parent, every entry is reached from the root, and the key order holds
//     (all keys on the left of a slot are smaller, on the right larger).
//   - No key holds a zero byte.
//
// A damaged list is rebuilt from the slots that hold entries, in slot order,
// repeats dropped. Which slots those are, the tree's own links being the
// best evidence:
//   1. A slot whose key is empty or all zero bytes holds nothing: it is a
//      record the file does not have. In any other key zero bytes read as
//      blanks, where the padding blanks belong and inside the text alike, so
//      that the entry is kept and the rebuilt list is sound.
//   2. A slot reached from RootSlot through links that go up the list, within
//      slots 1-1499, holds an entry whatever its text, when it lies below
//      NextFreeSlot. At or above it, it holds one unless its key is a
//      free-chain text: a tree that reaches an entry beyond NextFreeSlot shows
//      that NextFreeSlot is the damaged part.
//   3. A slot the tree does not reach: with NextFreeSlot in 1-1501, one at or
//      above it never holds an entry, and one below it holds one unless it is
//      still exactly a free slot (its key names the next slot, no links), as a
//      save cut short leaves it. With NextFreeSlot outside 1-1501 a slot holds
//      one when its key is not a free-chain text.
//
// Nothing here reads outside the tables, whatever they hold, and every walk
// ends within 1499 steps.

#ifndef TARNVELD_DUPELIST_DAMAGE_HPP_
#define TARNVELD_DUPELIST_DAMAGE_HPP_

#include <string>
#include <vector>

#include "dupelist/dupe_list.hpp"

namespace tarnveld {

// Every way `list` breaks the rules above, each as one line of text; empty
// for a sound list.
std::vector<std::string> FindDamage(const DupeList& list);

// The slots of a possibly damaged `list` that hold entries, by the rules
// above, in slot order.
std::vector<int> SlotsHoldingEntries(const DupeList& list);

// Builds a sound `list` from the entries `damaged` holds, in slot order,
// zero bytes read as blanks, repeats dropped. Returns how many were
// kept.
int RebuildList(const DupeList& damaged, DupeList& list);

}  // namespace tarnveld

#endif  // TARNVELD_DUPELIST_DAMAGE_HPP_
