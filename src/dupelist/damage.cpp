#include "dupelist/damage.hpp"

#include <array>
#include <cstdint>

#include "dupelist/lookup.hpp"
#include "dupelist/tree.hpp"

namespace tarnveld {

namespace {

bool AllZero(const SlotKey& key) {
  for (const char c : key.view()) {
    if (c != '\0') return false;
  }
  return true;
}

// The key with its zero bytes read as blanks.
SlotKey WithZerosAsBlanks(const SlotKey& key) {
  std::string text(key.view());
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return SlotKey(text);
}

bool IsFreeChainText(const SlotKey& key) {
  int names = 0;
  return ParseFreeChainText(key, &names);
}

bool StillFree(const DupeList& list, int slot) {
  int names = 0;
  return ParseFreeChainText(list.key(slot), &names) && names == slot + 1 && list.left(slot) == 0 &&
         list.right(slot) == 0;
}

}  // namespace

namespace {

using Damage = std::vector<std::string>;

// NextFreeSlot lies in 1-1501; RootSlot is 1 with entries, 0 without.
void CheckHeader(const DupeList& list, Damage& damage) {
  const int next = list.next_free();
  if (next < 1 || next > kNoRoom) {
    damage.push_back("NextFreeSlot is " + std::to_string(next) + ", outside 1 to " +
                     std::to_string(kNoRoom));
  }
  const int expected_root = list.EntryCount() > 0 ? 1 : 0;
  if (list.root() != expected_root) {
    damage.push_back("RootSlot is " + std::to_string(list.root()) + " where it must be " +
                     std::to_string(expected_root));
  }
}

// Every free slot names the next one and has no links. Free slots go wrong
// in runs (a file cut short loses all of them), so each run is one line.
void CheckFreeSlots(const DupeList& list, Damage& damage) {
  const int entries = list.EntryCount();
  const auto report_runs = [&](auto is_wrong, const char* one, const char* many) {
    for (int s = entries + 1; s <= kListCapacity; ++s) {
      if (!is_wrong(s)) continue;
      int last = s;
      while (last < kListCapacity && is_wrong(last + 1)) ++last;
      damage.push_back(last == s ? "free slot " + std::to_string(s) + one
                                 : "free slots " + std::to_string(s) + " to " +
                                       std::to_string(last) + many);
      s = last;
    }
  };
  report_runs(
      [&](int s) {
        int names = 0;
        return !ParseFreeChainText(list.key(s), &names) || names != s + 1;
      },
      " does not name the next slot", " do not name the next slot");
  report_runs([&](int s) { return list.left(s) != 0 || list.right(s) != 0; }, " has links",
              " have links");
}

// The entries: no zero bytes, sound links, one parent each but the root,
// every one reached from the root, and the key order.
void CheckEntries(const DupeList& list, Damage& damage) {
  // Every sound link goes up the list, so one pass in slot order can hand
  // each child the key range of its place in the tree: a slot's parent has
  // always been seen before it, so no walk and no stack are needed.
  const int entries = list.EntryCount();
  std::array<std::int16_t, kListCapacity + 1> parents{};
  std::array<bool, kListCapacity + 1> reachable{};
  std::array<std::int16_t, kListCapacity + 1> low{};  // 0: no bound
  std::array<std::int16_t, kListCapacity + 1> high{};
  reachable[1] = entries > 0 && list.root() == 1;
  int reached = 0;
  for (int s = 1; s <= entries; ++s) {
    const SlotKey& key = list.key(s);
    if (key.HasZeroByte()) {
      damage.push_back("slot " + std::to_string(s) + " holds zero bytes");
    }
    if (s > 1 && parents[s] != 1) {
      damage.push_back("slot " + std::to_string(s) + " has " + std::to_string(parents[s]) +
                       " parents");
    }
    if (reachable[s]) {
      ++reached;
      if ((low[s] != 0 && CompareKeys(key, list.key(low[s])) <= 0) ||
          (high[s] != 0 && CompareKeys(key, list.key(high[s])) >= 0)) {
        damage.push_back("slot " + std::to_string(s) + " is out of key order");
      }
    }
    const auto s16 = static_cast<std::int16_t>(s);
    const struct {
      Side side;
      std::int16_t low, high;
    } children[] = {{Side::kLeft, low[s], s16}, {Side::kRight, s16, high[s]}};
    for (const auto& child : children) {
      const int link = child.side == Side::kLeft ? list.left(s) : list.right(s);
      if (link == 0) continue;
      const int sound = SoundChild(list, s, child.side);
      if (sound == 0) {
        damage.push_back("slot " + std::to_string(s) + " links to slot " + std::to_string(link));
        continue;
      }
      ++parents[sound];
      if (reachable[s] && !reachable[sound]) {
        reachable[sound] = true;
        low[sound] = child.low;
        high[sound] = child.high;
      }
    }
  }
  if (reached != entries) {
    damage.push_back(std::to_string(entries - reached) +
                     " entries cannot be reached from the root");
  }
}

}  // namespace

std::vector<std::string> FindDamage(const DupeList& list) {
  Damage damage;
  CheckHeader(list, damage);
  CheckFreeSlots(list, damage);
  CheckEntries(list, damage);
  return damage;
}

std::vector<int> SlotsHoldingEntries(const DupeList& list) {
  const int next = list.next_free();
  const bool next_in_range = next >= 1 && next <= kNoRoom;
  const int below_next = next_in_range ? list.EntryCount() : kMaxEntries;

  // Slots reached from the root through links that go up the list: parents
  // come before their children, so one pass in slot order finds them all.
  std::array<bool, kListCapacity + 1> reached{};
  if (list.root() >= 1 && list.root() <= kMaxEntries) reached[list.root()] = true;
  for (int s = 1; s <= kMaxEntries; ++s) {
    if (!reached[s]) continue;
    for (const Side side : {Side::kLeft, Side::kRight}) {
      if (const int child = SoundChild(list, s, side, kMaxEntries); child != 0) {
        reached[child] = true;
      }
    }
  }

  std::vector<int> slots;
  for (int s = 1; s <= kListCapacity; ++s) {
    const SlotKey& key = list.key(s);
    bool holds;
    if (key.size() == 0 || AllZero(key)) {
      holds = false;
    } else if (reached[s]) {
      holds = s <= below_next || !IsFreeChainText(key);
    } else if (next_in_range) {
      holds = s <= below_next && !StillFree(list, s);
    } else {
      holds = !IsFreeChainText(key);
    }
    if (holds) slots.push_back(s);
  }
  return slots;
}

int RebuildList(const DupeList& damaged, DupeList& list) {
  list.Initialize();
  int kept = 0;
  Finger finger;
  for (const int s : SlotsHoldingEntries(damaged)) {
    if (AddEntry(list, WithZerosAsBlanks(damaged.key(s)), finger) == AddResult::kStored) ++kept;
  }
  return kept;
}

}  // namespace tarnveld
