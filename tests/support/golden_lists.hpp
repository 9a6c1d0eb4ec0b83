// The golden list files in tests/data: how each was made, so that the
// generator (make_golden_lists.cpp) can remake them and the tests can build
// the same lists on any machine and compare with the committed bytes.
//
//   empty.lst            what EXIT AND SAVE writes for an empty list
//   few.lst              FewEntries(), stored in that order
//   full.lst             FullEntries(), 1499 of them, then one more refused
//                        (NextFreeSlot 1501)
//   damaged.lst          few.lst damaged by Damage()
//   damaged-rebuilt.lst  what a load rebuilds from damaged.lst, saved
//
// Everything here is fixed-width integer arithmetic and plain bytes, so it
// gives the same lists on every architecture.

#ifndef TARNVELD_TESTS_SUPPORT_GOLDEN_LISTS_HPP_
#define TARNVELD_TESTS_SUPPORT_GOLDEN_LISTS_HPP_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dupelist/dupe_list.hpp"
#include "dupelist/list_format.hpp"
#include "dupelist/lookup.hpp"

namespace tarnveld::golden {

inline constexpr char kEmpty[] = "empty.lst";
inline constexpr char kFew[] = "few.lst";
inline constexpr char kFull[] = "full.lst";
inline constexpr char kDamaged[] = "damaged.lst";
inline constexpr char kDamagedRebuilt[] = "damaged-rebuilt.lst";

// Entries that exercise the key order and the record layout: the empty
// entry, a leading blank, small letters, an entry that reads like a free
// slot's text, one of exactly 20 characters, and bytes above 127 (never
// typed, but a file may hold them; they sort after "z").
inline std::vector<std::string> FewEntries() {
  return {"QX7ZRK-80-CW",   "AA1A-40-SSB",          "zz9zz-20-cw",  " W1AW-15-CW",    "",    "- 5",
          "K9XYZ-160-RTTY", "VERYLONGCALL/P-20-CW", "QX7ZRK-80-cw", "F5\xC9TE-20-CW", "\x80"};
}

// 1499 distinct call signs with band and mode, in a scrambled order so that
// the tree has depth on both sides.
inline std::vector<std::string> FullEntries() {
  const char* const kPrefixes[] = {"K", "W", "N", "AA"};
  const char* const kBands[] = {"160", "80", "40", "20", "15", "10"};
  const char* const kModes[] = {"CW", "SSB", "RTTY"};
  std::vector<std::string> entries;
  for (std::uint32_t i = 0; i < kMaxEntries; ++i) {
    // 1499 is prime, so this visits every j below it once.
    const std::uint32_t j = (i * 7919u + 11u) % kMaxEntries;
    std::string call = kPrefixes[j % 4];
    call += static_cast<char>('0' + j % 10);
    // Three letters that spell j in base 26: what makes each entry unique.
    call += static_cast<char>('A' + j / 676);
    call += static_cast<char>('A' + j / 26 % 26);
    call += static_cast<char>('A' + j % 26);
    entries.push_back(call + "-" + kBands[j % 6] + "-" + kModes[j % 3]);
  }
  return entries;
}

// The list after `entries` were stored in order, and `refused` more were
// offered to the full list.
inline std::unique_ptr<DupeList> ListOf(const std::vector<std::string>& entries, int refused = 0) {
  auto list = std::make_unique<DupeList>();
  list->Initialize();
  for (const std::string& entry : entries) AddEntry(*list, MakeEntryKey(entry));
  for (int i = 0; i < refused; ++i) AddEntry(*list, MakeEntryKey("W1AW-20-CW"));
  return list;
}
inline std::unique_ptr<DupeList> EmptyList() { return ListOf({}); }
inline std::unique_ptr<DupeList> FewList() { return ListOf(FewEntries()); }
inline std::unique_ptr<DupeList> FullList() { return ListOf(FullEntries(), 1); }

// damaged.lst from the bytes of few.lst: links that are negative (written
// low byte first, so a reader that gets the byte order wrong sees another
// number) and out of range, a zero byte inside a key, a free slot that names
// the wrong slot, and the file cut short in the middle of record 1401.
inline std::vector<std::uint8_t> Damage(std::vector<std::uint8_t> bytes) {
  namespace fmt = list_format;
  const auto record = [](int slot) { return static_cast<std::size_t>(slot) * fmt::kRecordSize; };
  fmt::EncodeInt16(&bytes[record(2) + fmt::kRightFieldOffset], -3);
  fmt::EncodeInt16(&bytes[record(4) + fmt::kLeftFieldOffset], 1600);
  bytes[record(7) + 3] = 0;
  const std::string wrong = "- 99";
  for (std::size_t i = 0; i < wrong.size(); ++i) {
    bytes[record(20) + i] = static_cast<std::uint8_t>(wrong[i]);
  }
  bytes.resize(record(1400) + 10);
  return bytes;
}

}  // namespace tarnveld::golden

#endif  // TARNVELD_TESTS_SUPPORT_GOLDEN_LISTS_HPP_
