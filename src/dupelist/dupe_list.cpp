#include "dupelist/dupe_list.hpp"

#include <algorithm>

namespace tarnveld {

SlotKey::SlotKey(std::string_view text) {
  length_ = static_cast<std::uint8_t>(std::min<std::size_t>(text.size(), kKeyLength));
  std::memcpy(bytes_.data(), text.data(), length_);
}

SlotKey MakeEntryKey(std::string_view entry_text) {
  std::string padded(entry_text.substr(0, kKeyLength));
  padded.resize(kKeyLength, ' ');
  return SlotKey(padded);
}

SlotKey FreeChainText(int next) {
  return SlotKey(std::string{kFreeMarker, ' '} + std::to_string(next));
}

bool ParseFreeChainText(const SlotKey& key, int* names) {
  const std::string_view text = key.view();
  if (text.size() < 3 || text[0] != kFreeMarker || text[1] != ' ') return false;
  std::size_t i = 2;
  int value = 0;
  int digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    if (digits == 0 && text[i] == '0') return false;  // never written with leading zeros
    if (digits >= 5) return false;
    value = value * 10 + (text[i] - '0');
  }
  if (digits == 0) return false;
  for (; i < text.size(); ++i) {
    if (text[i] != ' ') return false;
  }
  *names = value;
  return true;
}

void DupeList::Initialize() {
  root_ = 0;
  next_free_ = 1;
  for (int n = 1; n <= kListCapacity; ++n) slots_[n] = Slot{FreeChainText(n + 1), 0, 0};
}

namespace {

bool Readable(const SlotKey& key) {
  const std::string_view text = key.view();
  return !text.empty() && text.find('\0') == std::string_view::npos;
}

}  // namespace

bool HoldsEntry(const SlotKey& key) {
  int names;
  return Readable(key) && !ParseFreeChainText(key, &names);
}

bool SlotHoldsEntry(const DupeList& list, int slot) {
  const bool next_free_sound = list.next_free() >= 1 && list.next_free() <= kNoRoom;
  if (next_free_sound && slot <= list.EntryCount()) return Readable(list.key(slot));
  return HoldsEntry(list.key(slot));
}

std::vector<std::string> FindDamage(const DupeList& list) {
  std::vector<std::string> damage;
  const auto add = [&](std::string line) { damage.push_back(std::move(line)); };
  const int next = list.next_free();
  if (next < 1 || next > kNoRoom) {
    add("NextFreeSlot is " + std::to_string(next) + ", outside 1 to 1501");
  }
  const int entries = list.EntryCount();
  const int expected_root = entries > 0 ? 1 : 0;
  if (list.root() != expected_root) {
    add("RootSlot is " + std::to_string(list.root()) + " where it must be " +
        std::to_string(expected_root));
  }

  for (int s = entries + 1; s <= kListCapacity; ++s) {
    int names = 0;
    if (!ParseFreeChainText(list.key(s), &names) || names != s + 1) {
      add("free slot " + std::to_string(s) + " does not name slot " + std::to_string(s + 1));
    }
    if (list.left(s) != 0 || list.right(s) != 0) {
      add("free slot " + std::to_string(s) + " has links");
    }
  }

  // A sound tree links every slot under a lower one (entries take slots in
  // the order they are stored), so links to slots up the list or outside
  // the entries are damage, and the walk below cannot loop.
  std::vector<int> parents(kListCapacity + 1, 0);
  for (int s = 1; s <= entries; ++s) {
    if (list.key(s).view().find('\0') != std::string_view::npos) {
      add("slot " + std::to_string(s) + " holds zero bytes");
    }
    for (const int link : {list.left(s), list.right(s)}) {
      if (link == 0) continue;
      if (link <= s || link > entries) {
        add("slot " + std::to_string(s) + " links to slot " + std::to_string(link));
      } else {
        ++parents[link];
      }
    }
  }
  for (int s = 2; s <= entries; ++s) {
    if (parents[s] != 1) {
      add("slot " + std::to_string(s) + " has " + std::to_string(parents[s]) + " parents");
    }
  }

  // The key order, and that every entry hangs in the tree.
  struct Step {
    int slot;
    const SlotKey* low;
    const SlotKey* high;
  };
  std::vector<Step> stack;
  int reached = 0;
  if (entries > 0 && list.root() == 1) stack.push_back({1, nullptr, nullptr});
  std::vector<bool> seen(kListCapacity + 1, false);
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    if (seen[step.slot]) continue;
    seen[step.slot] = true;
    ++reached;
    const SlotKey& key = list.key(step.slot);
    if ((step.low && CompareKeys(key, *step.low) <= 0) ||
        (step.high && CompareKeys(key, *step.high) >= 0)) {
      add("slot " + std::to_string(step.slot) + " is out of key order");
    }
    const int l = list.left(step.slot), r = list.right(step.slot);
    if (l > step.slot && l <= entries) stack.push_back({l, step.low, &key});
    if (r > step.slot && r <= entries) stack.push_back({r, &key, step.high});
  }
  if (reached != entries) {
    add(std::to_string(entries - reached) + " entries cannot be reached from the root");
  }
  return damage;
}

}  // namespace tarnveld
