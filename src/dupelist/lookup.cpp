#include "dupelist/lookup.hpp"

#include "dupelist/damage.hpp"

namespace tarnveld {

namespace {

// The slot the taken slot's free-chain text names. A list that passed the
// loader's checks always names a later slot; anything else counts as the
// next one.
int NamedSlot(const DupeList& list, int slot) {
  int names = 0;
  if (ParseFreeChainText(list.key(slot), &names) && names > slot && names <= kNoRoom) {
    return names;
  }
  return slot + 1;
}

}  // namespace

Lookup LookupEntry(const DupeList& list, const SlotKey& key) {
  Lookup result;
  const int root = list.root();
  int current = root >= 1 && root <= list.EntryCount() ? root : 0;
  while (current != 0) {
    const int order = CompareKeys(list.key(current), key);
    if (order == 0) {
      result.found = true;
      result.slot = current;
      return result;
    }
    result.parent = current;
    result.go_right = order < 0;
    current = SoundChild(list, current, result.go_right ? Side::kRight : Side::kLeft);
  }
  return result;
}

AddResult AddEntry(DupeList& list, const SlotKey& key) {
  const Lookup lookup = LookupEntry(list, key);
  if (lookup.found) return AddResult::kDupe;
  const int slot = list.next_free();
  if (slot < 1 || slot >= kListCapacity) {
    // Slot 1500 is never taken: the add that reaches it only closes the list.
    if (slot == kListCapacity) list.set_next_free(kNoRoom);
    return AddResult::kFull;
  }
  list.set_next_free(NamedSlot(list, slot));
  list.set_key(slot, key);
  list.set_left(slot, 0);
  list.set_right(slot, 0);
  if (lookup.parent == 0) {
    list.set_root(slot);
  } else if (lookup.go_right) {
    list.set_right(lookup.parent, slot);
  } else {
    list.set_left(lookup.parent, slot);
  }
  return AddResult::kStored;
}

}  // namespace tarnveld
