#include "dupelist/dupe_list.hpp"

#include <algorithm>

namespace tarnveld {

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

bool Readable(const SlotKey& key) { return key.size() > 0 && !key.HasZeroByte(); }

}  // namespace

bool HoldsEntry(const SlotKey& key) {
  int names;
  return Readable(key) && !ParseFreeChainText(key, &names);
}

bool SlotHoldsEntry(const DupeList& list, int slot) {
  const SlotKey& key = list.key(slot);
  if (!Readable(key)) return false;
  int names = 0;
  if (!ParseFreeChainText(key, &names)) return true;
  const bool by_place =
      list.next_free() >= 1 && list.next_free() <= kNoRoom && slot <= list.EntryCount();
  const bool still_free = names == slot + 1 && list.left(slot) == 0 && list.right(slot) == 0;
  return by_place && !still_free;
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

  // Free slots go wrong in runs (a file cut short loses all of them), so
  // each run is one line.
  const auto report_runs = [&](auto is_wrong, const char* one, const char* many) {
    for (int s = entries + 1; s <= kListCapacity; ++s) {
      if (!is_wrong(s)) continue;
      int last = s;
      while (last < kListCapacity && is_wrong(last + 1)) ++last;
      add(last == s ? "free slot " + std::to_string(s) + one
                    : "free slots " + std::to_string(s) + " to " + std::to_string(last) + many);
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

  // A sound tree links every slot under a lower one (entries take slots in
  // the order they are stored), so a link to a slot up the list or outside
  // the entries is damage. That order also lets one pass in slot order hand
  // each child the key range of its place in the tree: a slot's parent has
  // always been seen before it, so no walk and no stack are needed.
  std::array<std::int16_t, kListCapacity + 1> parents{};
  std::array<bool, kListCapacity + 1> reachable{};
  std::array<std::int16_t, kListCapacity + 1> low{};  // 0: no bound
  std::array<std::int16_t, kListCapacity + 1> high{};
  reachable[1] = entries > 0 && list.root() == 1;
  int reached = 0;
  for (int s = 1; s <= entries; ++s) {
    const SlotKey& key = list.key(s);
    if (key.HasZeroByte()) {
      add("slot " + std::to_string(s) + " holds zero bytes");
    }
    if (s > 1 && parents[s] != 1) {
      add("slot " + std::to_string(s) + " has " + std::to_string(parents[s]) + " parents");
    }
    if (reachable[s]) {
      ++reached;
      if ((low[s] != 0 && CompareKeys(key, list.key(low[s])) <= 0) ||
          (high[s] != 0 && CompareKeys(key, list.key(high[s])) >= 0)) {
        add("slot " + std::to_string(s) + " is out of key order");
      }
    }
    const auto s16 = static_cast<std::int16_t>(s);
    const struct {
      int link;
      std::int16_t low, high;
    } children[] = {{list.left(s), low[s], s16}, {list.right(s), s16, high[s]}};
    for (const auto& child : children) {
      if (child.link == 0) continue;
      if (child.link <= s || child.link > entries) {
        add("slot " + std::to_string(s) + " links to slot " + std::to_string(child.link));
        continue;
      }
      ++parents[child.link];
      if (reachable[s] && !reachable[child.link]) {
        reachable[child.link] = true;
        low[child.link] = child.low;
        high[child.link] = child.high;
      }
    }
  }
  if (reached != entries) {
    add(std::to_string(entries - reached) + " entries cannot be reached from the root");
  }
  return damage;
}

}  // namespace tarnveld
