#include "dupelist/lookup.hpp"

#include <algorithm>
#include <cstring>

#include "dupelist/tree.hpp"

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

// The walk from `start`, whose place in the tree lies between the keys of
// slots `low` and `high` (0: no bound); they are kept up to date on the way.
Lookup WalkFrom(const DupeList& list, const SlotKey& key, int start, int& low, int& high) {
  Lookup result;
  const int entries = list.EntryCount();
  int current = start;
  while (current != 0) {
    const int order = CompareKeys(list.key(current), key);
    if (order == 0) {
      result.found = true;
      result.slot = current;
      return result;
    }
    result.parent = current;
    result.go_right = order < 0;
    (result.go_right ? low : high) = current;
    current = SoundChild(list, current, result.go_right ? Side::kRight : Side::kLeft, entries);
  }
  return result;
}

AddResult Store(DupeList& list, const SlotKey& key, const Lookup& lookup, int* slot_taken) {
  if (lookup.found) {
    *slot_taken = lookup.slot;
    return AddResult::kDupe;
  }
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
  *slot_taken = slot;
  return AddResult::kStored;
}

}  // namespace

Lookup LookupEntry(const DupeList& list, const SlotKey& key) {
  int low = 0, high = 0;
  return WalkFrom(list, key, SoundRoot(list), low, high);
}

AddResult AddEntry(DupeList& list, const SlotKey& key) {
  int slot = 0;
  return Store(list, key, LookupEntry(list, key), &slot);
}

AddResult AddEntry(DupeList& list, const SlotKey& key, Finger& finger) {
  const bool within = finger.slot != 0 &&
                      (finger.low == 0 || CompareKeys(list.key(finger.low), key) < 0) &&
                      (finger.high == 0 || CompareKeys(key, list.key(finger.high)) < 0);
  int low = within ? finger.low : 0;
  int high = within ? finger.high : 0;
  const Lookup lookup = WalkFrom(list, key, within ? finger.slot : SoundRoot(list), low, high);
  int slot = 0;
  const AddResult result = Store(list, key, lookup, &slot);
  if (slot != 0) finger = Finger{slot, low, high};
  return result;
}

PrefixMatches MatchPrefix(const DupeList& list, std::string_view prefix, std::size_t limit) {
  PrefixMatches matches;
  const auto visit = [&](int slot) {
    if (matches.slots.size() < limit) matches.slots.push_back(slot);
    ++matches.count;
  };
  // The order of a key's first bytes against the prefix decides where
  // matches can be: to the right of a smaller key, to the left of a larger
  // one, on both sides of a matching one.
  // Whole keys are compared a word at a time, as CompareKeys does, the bytes
  // past the prefix masked off.
  const bool by_words = prefix.size() <= static_cast<std::size_t>(kKeyLength);
  const SlotKey padded(by_words ? prefix : std::string_view());
  const auto mask = [&](std::size_t at) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      if (at + i < prefix.size()) m |= std::uint64_t{0xFF} << (8 * (7 - i));
    }
    return m;
  };
  const std::uint64_t m0 = mask(0), m8 = mask(8), m12 = mask(12);
  const std::uint64_t p0 = padded.Word(0) & m0, p8 = padded.Word(8) & m8,
                      p12 = padded.Word(12) & m12;
  const auto order = [&](int slot) {
    const SlotKey& entry = list.key(slot);
    if (by_words && entry.size() == static_cast<std::size_t>(kKeyLength)) {
      if (const std::uint64_t k = entry.Word(0) & m0; k != p0) return k < p0 ? -1 : 1;
      if (const std::uint64_t k = entry.Word(8) & m8; k != p8) return k < p8 ? -1 : 1;
      const std::uint64_t k = entry.Word(12) & m12;  // bytes 12-15 are equal by now
      return k == p12 ? 0 : (k < p12 ? -1 : 1);
    }
    const std::string_view key = entry.view();
    const std::size_t n = std::min(key.size(), prefix.size());
    if (const int c = std::memcmp(key.data(), prefix.data(), n); c != 0) return c;
    return key.size() < prefix.size() ? -1 : 0;
  };
  WalkInOrder(list, order, visit);
  return matches;
}

}  // namespace tarnveld
