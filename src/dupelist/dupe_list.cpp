/*
 * Turns slot numbers into the blank-padded texts that link free slots and back again, and builds
 * the empty list from them.
 */
#include "dupelist/dupe_list.hpp"

#include <algorithm>

namespace tarnveld {

SlotKey MakeEntryKey(std::string_view entry_text) {
  std::string padded(entry_text.substr(0, kKeyLength));
  padded.resize(kKeyLength, ' ');
  return SlotKey(padded);
}

SlotKey FreeChainText(int next) {
  return MakeEntryKey(std::string{kFreeMarker, ' '} + std::to_string(next));
}

bool ParseFreeChainText(const SlotKey& key, int* names) {
  const std::string_view text = key.view();
  if (text.size() < 3 || text[0] != kFreeMarker || text[1] != ' ') return false;
  std::size_t i = 2;
  int value = 0;
  int digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    if (digits == 0 && text[i] == '0') return false;  // never written with leading zeros
    // A sixth digit is refused, so value stays at most 99999 and cannot overflow; whether such a
    // slot exists is not checked.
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
  // Slot 1500 names 1501, which is kNoRoom, so the chain ends in the full-list mark.
  for (int n = 1; n <= kListCapacity; ++n) slots_[n] = Slot{FreeChainText(n + 1), 0, 0};
}

}  // namespace tarnveld
