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
//   few.jnl              the journal of JournalEntries() stored on top of
//                        few.lst
//   damaged.jnl          few.jnl damaged by DamageJournal()
//   damaged-continued.jnl  damaged.jnl replayed onto few.lst, then
//                        kNextEntry stored
//
// Everything here is fixed-width integer arithmetic and plain bytes, so it
// gives the same lists on every architecture; the journals are written by
// the program's own Journal, as a run writes them.

#ifndef TARNVELD_TESTS_SUPPORT_GOLDEN_LISTS_HPP_
#define TARNVELD_TESTS_SUPPORT_GOLDEN_LISTS_HPP_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dupelist/dupe_list.hpp"
#include "dupelist/file_system.hpp"
#include "dupelist/journal.hpp"
#include "dupelist/journal_format.hpp"
#include "dupelist/list_file.hpp"
#include "dupelist/list_format.hpp"
#include "dupelist/lookup.hpp"
#include "support/temp_dir.hpp"

namespace tarnveld::golden {

inline constexpr char kEmpty[] = "empty.lst";
inline constexpr char kFew[] = "few.lst";
inline constexpr char kFull[] = "full.lst";
inline constexpr char kDamaged[] = "damaged.lst";
inline constexpr char kDamagedRebuilt[] = "damaged-rebuilt.lst";
inline constexpr char kFewJournal[] = "few.jnl";
inline constexpr char kDamagedJournal[] = "damaged.jnl";
inline constexpr char kDamagedJournalContinued[] = "damaged-continued.jnl";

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

// The entries the journal few.jnl holds, stored after few.lst was loaded.
inline std::vector<std::string> JournalEntries() {
  return {"DL1ABC-40-CW", "JA1XYZ-20-SSB", "VK2\xB0Q-15-CW", "- 3"};
}
// Stored after damaged.jnl was replayed.
inline constexpr char kNextEntry[] = "OH2BH-10-CW";

// damaged.jnl from the bytes of few.jnl: a wrong CRC in record 2, and
// record 4 cut short as a crash in the middle of an append leaves it.
inline std::vector<std::uint8_t> DamageJournal(std::vector<std::uint8_t> bytes) {
  namespace jf = journal_format;
  bytes[2 * jf::kRecordSize + jf::kCrcOffset] ^= 0x01;
  bytes.resize(4 * jf::kRecordSize + 20);
  return bytes;
}

// What a run leaves in the journal: it starts on the list file `list` and
// the journal `journal` (none when empty), replays it, and stores `entries`.
// `recovered` says how many entries the replay stored.
inline std::vector<std::uint8_t> JournalAfterRun(const std::vector<std::uint8_t>& list,
                                                 const std::vector<std::uint8_t>& journal,
                                                 const std::vector<std::string>& entries,
                                                 int* recovered = nullptr) {
  testing::TempDir dir;
  dir.Write(kListFileName, list);
  if (!journal.empty()) dir.Write(kJournalFileName, journal);
  PosixFileSystem fs;
  auto loaded = std::make_unique<DupeList>();
  const LoadResult load = LoadListFile(fs, dir.path(), *loaded);
  if (!load.loaded || load.failure) return {};
  Journal run(fs, dir.path(), load.fingerprint);
  const JournalStart start = run.Recover(*loaded);
  if (start.failure) return {};
  if (recovered != nullptr) *recovered = start.recovered;
  for (const std::string& entry : entries) {
    const SlotKey key = MakeEntryKey(entry);
    if (AddEntry(*loaded, key) != AddResult::kStored || run.Append(key)) return {};
  }
  return dir.Read(kJournalFileName);
}

}  // namespace tarnveld::golden

#endif  // TARNVELD_TESTS_SUPPORT_GOLDEN_LISTS_HPP_
