#include "dupelist/lookup.hpp"

namespace tarnveld {

namespace {

constexpr char kDupeText[] = "is a DUPE!";
constexpr char kFullText[] = "CAN'T ADD - THE LIST IS FULL!                 ";
static_assert(sizeof kFullText - 1 == 46);
constexpr char kDupeTail[] = "          ";
constexpr int kMessageRow = 12;
constexpr int kMessageColumn = 30;
constexpr int kReportColour = 28;

// The slot the taken slot's free-chain text names: its characters after the
// marker read as a decimal number, blanks ignored. A list that passed the
// loader's checks always names the next slot; anything else counts as that.
int NamedSlot(const DupeList& list, int slot) {
  int value = 0;
  bool any = false;
  const std::string_view text = list.key(slot).view();
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    if (text[i] < '0' || text[i] > '9' || value > kNoRoom) return slot + 1;
    value = value * 10 + (text[i] - '0');
    any = true;
  }
  return any && value > slot && value <= kNoRoom ? value : slot + 1;
}

}  // namespace

Lookup LookupEntry(const DupeList& list, const SlotKey& key) {
  Lookup result;
  const int entries = list.EntryCount();
  int current = list.root();
  int floor = 0;  // every slot on the path lies above the one before
  while (current > floor && current <= entries) {
    const int order = CompareKeys(list.key(current), key);
    if (order == 0) {
      result.found = true;
      result.slot = current;
      return result;
    }
    result.parent = current;
    result.go_right = order < 0;
    floor = current;
    current = result.go_right ? list.right(current) : list.left(current);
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

AddResult AddOrReport(Console& console, DupeList& list, const SlotKey& key) {
  const AddResult result = AddEntry(list, key);
  switch (result) {
    case AddResult::kStored:
      break;
    case AddResult::kDupe:
      console.Beep();
      console.SetForeground(kReportColour);
      console.MoveTo(kMessageRow, kMessageColumn);
      console.Print(key.view());
      console.Print(" ");
      console.Print(kDupeText);
      console.PrintLine(kDupeTail);
      console.Pause(kReportPause);
      console.Beep();
      break;
    case AddResult::kFull:
      console.MoveTo(kMessageRow, kMessageColumn);
      console.SetForeground(kReportColour);
      console.PrintLine(kFullText);
      console.Pause(kReportPause);
      break;
  }
  return result;
}

}  // namespace tarnveld
