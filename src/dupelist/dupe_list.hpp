// The dupe list: every entry of the contest, held in memory for the run.
//
// A binary search tree that is never rebalanced, in ListCapacity (1500)
// slots of a key and two child links, with RootSlot and NextFreeSlot. Free
// slots form a chain through their own keys: a free slot's key is "-", a
// blank and the number of the next free slot. The n-th entry stored takes
// slot n; slot 1500 never holds an entry, so the list holds at most 1499.
//
// Slots are numbered 1-1500; 0 means "none". Keys are compared as unsigned
// bytes, the first difference deciding, a shorter key that begins the other
// being the smaller. DupeList itself only keeps the tables; storing and
// finding entries is in lookup.hpp, the rules a loaded list must keep in
// damage.hpp, reading and writing them in list_file.hpp.

#ifndef TARNVELD_DUPELIST_DUPE_LIST_HPP_
#define TARNVELD_DUPELIST_DUPE_LIST_HPP_

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tarnveld {

inline constexpr int kListCapacity = 1500;
inline constexpr int kNoRoom = kListCapacity + 1;  // NextFreeSlot when no slot is left
inline constexpr int kMaxEntries = kListCapacity - 1;
inline constexpr int kKeyLength = 20;
inline constexpr char kFreeMarker = '-';

// A key of at most 20 bytes: an EntryKey (always 20) or a free-chain text.
// `text` less its trailing blanks, which never count in an entry.
constexpr std::string_view TrimTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

class SlotKey {
 public:
  SlotKey() { bytes_.fill(' '); }
  // The first 20 bytes of `text`.
  explicit SlotKey(std::string_view text) { Assign(text); }

  // Makes this the first 20 bytes of `text`, in place.
  void Assign(std::string_view text) {
    length_ = static_cast<std::uint8_t>(text.size() < kKeyLength ? text.size() : kKeyLength);
    std::memcpy(bytes_.data(), text.data(), length_);
    std::memset(bytes_.data() + length_, ' ', kKeyLength - length_);
  }

  std::string_view view() const { return {bytes_.data(), length_}; }
  // The key less its trailing blanks (TrimTrailingBlanks): how an entry is
  // shown.
  std::string_view trimmed() const;
  // True when any of the key's bytes is zero.
  bool HasZeroByte() const {
    // The bytes past the key are blanks, so all 20 can be tested at once,
    // a word at a time.
    std::uint64_t a, b;
    std::uint32_t c;
    std::memcpy(&a, bytes_.data(), 8);
    std::memcpy(&b, bytes_.data() + 8, 8);
    std::memcpy(&c, bytes_.data() + 16, 4);
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    const auto zero_in = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
    return zero_in(a) || zero_in(b) || zero_in(c | 0x2020202000000000ULL);
  }
  std::size_t size() const { return length_; }
  // Bytes `at` to `at` + 7 as one big-endian number: the first byte the
  // most significant, so that words order as their bytes do.
  // REQUIRES: at + 8 <= 20.
  std::uint64_t Word(std::size_t at) const {
    std::uint64_t v;
    std::memcpy(&v, bytes_.data() + at, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
  }

  friend bool operator==(const SlotKey& a, const SlotKey& b) {
    return a.length_ == b.length_ && std::memcmp(a.bytes_.data(), b.bytes_.data(), a.length_) == 0;
  }

 private:
  std::array<char, kKeyLength> bytes_{};
  std::uint8_t length_ = 0;
};

inline std::string_view SlotKey::trimmed() const { return TrimTrailingBlanks(view()); }

// The key order: negative, zero or positive as a sorts before, with or after b.
inline int CompareKeys(const SlotKey& a, const SlotKey& b) {
  // Stored keys are all 20 bytes: compared as three big-endian words, which
  // orders them as unsigned bytes do, without a call to memcmp. The walk of
  // a 1499-deep chain is made of these.
  if (a.size() == kKeyLength && b.size() == kKeyLength) {
    if (const std::uint64_t x = a.Word(0), y = b.Word(0); x != y) return x < y ? -1 : 1;
    if (const std::uint64_t x = a.Word(8), y = b.Word(8); x != y) return x < y ? -1 : 1;
    const std::uint64_t x = a.Word(12), y = b.Word(12);  // bytes 12-19; 12-15 are equal
    return x == y ? 0 : (x < y ? -1 : 1);
  }
  const std::string_view x = a.view(), y = b.view();
  const std::size_t common = x.size() < y.size() ? x.size() : y.size();
  // memcmp compares as unsigned char, which is the key order.
  if (const int c = std::memcmp(x.data(), y.data(), common); c != 0) return c;
  return static_cast<int>(x.size()) - static_cast<int>(y.size());
}

// EntryKey: the entry padded on the right with blanks to 20, cut at 20.
SlotKey MakeEntryKey(std::string_view entry_text);

// The free-chain text naming slot `next`, padded with blanks to 20 as a
// loaded list holds it: "- 2", "- 1501".
SlotKey FreeChainText(int next);

// True when `key` has the form of a free-chain text, trailing blanks
// allowed; sets `*names` to the slot it names.
bool ParseFreeChainText(const SlotKey& key, int* names);

class DupeList {
 public:
  // The state at the start of a run: every key empty, every link 0,
  // RootSlot and NextFreeSlot 0. Call Initialize() or load a list.
  DupeList() = default;
  DupeList(const DupeList&) = delete;
  DupeList& operator=(const DupeList&) = delete;

  // InitializeList: the empty list. RootSlot 0, NextFreeSlot 1, every link 0,
  // slot n holding the free-chain text for n + 1.
  void Initialize();

  // REQUIRES for slot accessors: 1 <= slot <= 1500.
  const SlotKey& key(int slot) const { return slots_[slot].key; }
  int left(int slot) const { return slots_[slot].left; }
  int right(int slot) const { return slots_[slot].right; }
  int root() const { return root_; }
  int next_free() const { return next_free_; }

  void set_key(int slot, const SlotKey& key) { slots_[slot].key = key; }
  // The same from raw text, cut at 20, written straight into the slot.
  void set_key_text(int slot, std::string_view text) { slots_[slot].key.Assign(text); }
  void set_left(int slot, int link) { slots_[slot].left = static_cast<std::int16_t>(link); }
  void set_right(int slot, int link) { slots_[slot].right = static_cast<std::int16_t>(link); }
  void set_root(int slot) { root_ = static_cast<std::int16_t>(slot); }
  void set_next_free(int slot) { next_free_ = static_cast<std::int16_t>(slot); }

  // How many slots hold entries, by position: slots 1 to NextFreeSlot - 1,
  // or 1499 once the list is full; clamped to 0-1499 whatever NextFreeSlot
  // holds. A slot is free by its place, not by its key, so an entry that
  // begins with "-" is an entry like any other.
  int EntryCount() const {
    if (next_free_ >= kNoRoom) return kMaxEntries;
    return next_free_ <= 1 ? 0 : next_free_ - 1;
  }

 private:
  struct Slot {
    SlotKey key;
    std::int16_t left = 0;
    std::int16_t right = 0;
  };
  std::array<Slot, kListCapacity + 1> slots_{};  // element 0 is never a node
  std::int16_t root_ = 0;
  std::int16_t next_free_ = 0;
};

}  // namespace tarnveld

#endif  // TARNVELD_DUPELIST_DUPE_LIST_HPP_
