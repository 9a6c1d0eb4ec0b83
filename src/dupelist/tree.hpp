// The tree's links as every walk follows them: which links are sound, and
// the one walk in key order.
//
// Entries take slots in the order they are stored, so a sound link always
// names a slot above its own and within the entries; a walk that follows
// only sound links cannot loop, whatever the tables hold. The lookup, the
// prefix walk, the damage checks and tarnveld-list all follow links through
// these.

#ifndef TARNVELD_DUPELIST_TREE_HPP_
#define TARNVELD_DUPELIST_TREE_HPP_

#include <utility>
#include <vector>

#include "dupelist/dupe_list.hpp"

namespace tarnveld {

enum class Side { kLeft, kRight };

// The child of `slot` on `side` if that link is sound: above `slot` and at
// most `last` (the entries' last slot unless given); 0 otherwise.
// REQUIRES: 1 <= slot <= 1500.
// Inline: every step of a walk down the tree takes one.
inline int SoundChild(const DupeList& list, int slot, Side side, int last) {
  const int link = side == Side::kLeft ? list.left(slot) : list.right(slot);
  return link > slot && link <= last ? link : 0;
}
inline int SoundChild(const DupeList& list, int slot, Side side) {
  return SoundChild(list, slot, side, list.EntryCount());
}

// RootSlot when it names an entry; 0 otherwise.
inline int SoundRoot(const DupeList& list) {
  const int root = list.root();
  return root >= 1 && root <= list.EntryCount() ? root : 0;
}

// The walk in key order from the sound root through sound links. It enters
// no more slots than there are entries: on a sound tree that is each slot
// once, and on tables whose sound links reach a slot twice it stops there,
// so that it ends within 1499 steps whatever they hold (a count, not a set
// of the slots seen, which would slow the --partial walk by a third). It
// makes no copy of the list, and a chain needs no stack.
// `order(slot)` says where the keys wanted lie against the key of `slot`:
// negative, only to its right; positive, only to its left; zero, on both
// sides and at `slot` itself, which `visit(slot)` is then called on. A walk
// over every entry answers zero throughout.
namespace internal {
// `slot`, counted against `budget`; 0 for no slot or none left.
inline int Enter(int slot, int& budget) {
  if (slot == 0 || budget == 0) return 0;
  --budget;
  return slot;
}
}  // namespace internal

template <typename Order, typename Visit>
void WalkInOrder(const DupeList& list, Order&& order, Visit&& visit) {
  const int entries = list.EntryCount();
  int budget = entries;                    // slots the walk may still enter
  std::vector<std::pair<int, int>> stack;  // a slot and its order, its left side entered
  int current = internal::Enter(SoundRoot(list), budget);
  for (;;) {
    while (current != 0) {
      const int c = order(current);
      const int left =
          c >= 0 ? internal::Enter(SoundChild(list, current, Side::kLeft, entries), budget) : 0;
      if (left != 0) {
        stack.emplace_back(current, c);
        current = left;
        continue;
      }
      // Nothing to its left: visited at once, and no stack for a chain.
      if (c == 0) visit(current);
      current =
          c <= 0 ? internal::Enter(SoundChild(list, current, Side::kRight, entries), budget) : 0;
    }
    if (stack.empty()) return;
    const auto [slot, c] = stack.back();
    stack.pop_back();
    if (c == 0) visit(slot);
    current = c <= 0 ? internal::Enter(SoundChild(list, slot, Side::kRight, entries), budget) : 0;
  }
}

}  // namespace tarnveld

#endif  // TARNVELD_DUPELIST_TREE_HPP_
