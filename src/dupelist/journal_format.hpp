// The journal's byte layout, shared by its reader and its writer.
//
// "TARNVELD.JNL" is a header record followed by one record for each entry
// stored since "TARNVELD.LST" was last saved, in the order they were stored.
// Every record is 32 bytes:
//
//   the header (record 0)               an entry (record n = 1, 2, ...)
//   0-11  "TARNVELD JNL"                0-19  the EntryKey, 20 bytes
//   12-13 the format version, 1         20-23 n, the record's number
//   14-15 zero                          24    'E'
//   16-23 the list file's fingerprint   25-27 zero
//   24    'H'
//   25-27 zero
//   28-31 CRC-32 of bytes 0-27          28-31 CRC-32 of bytes 0-27
//
// Integers are unsigned, low byte first. The CRC is the common one (the
// polynomial 0xEDB88320, reflected, as zlib's crc32). The fingerprint is the
// list file's as read when the run started (list_format::Fingerprint), or
// list_format::kMissingListFingerprint when there was no list file: entries
// are only ever replayed onto the list they were stored on top of.
//
// A record whose CRC, type or number is wrong is damaged; a record cut
// short at the end of the file is what a crash in the middle of an append
// leaves.

#ifndef TARNVELD_DUPELIST_JOURNAL_FORMAT_HPP_
#define TARNVELD_DUPELIST_JOURNAL_FORMAT_HPP_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "dupelist/dupe_list.hpp"

namespace tarnveld::journal_format {

inline constexpr std::size_t kRecordSize = 32;
inline constexpr std::string_view kMagic = "TARNVELD JNL";
inline constexpr std::uint16_t kVersion = 1;
inline constexpr std::size_t kVersionOffset = 12;
inline constexpr std::size_t kFingerprintOffset = 16;
inline constexpr std::size_t kNumberOffset = 20;
inline constexpr std::size_t kTypeOffset = 24;
inline constexpr std::size_t kCrcOffset = 28;
inline constexpr char kHeaderType = 'H';
inline constexpr char kEntryType = 'E';

// Longer than a journal ever grows: a header and twice the records of a
// full list (under 100 KB). A longer file is not a journal, and no more of it
// is read.
inline constexpr std::size_t kMaxSize = kRecordSize * (1 + 2 * kListCapacity);

static_assert(kMagic.size() == kVersionOffset);
static_assert(kKeyLength == kNumberOffset);
static_assert(kCrcOffset + 4 == kRecordSize);

using Record = std::array<std::uint8_t, kRecordSize>;

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

Record EncodeHeader(std::uint64_t fingerprint);
Record EncodeEntry(std::uint32_t number, const SlotKey& key);

// The fingerprint a sound header holds; nothing for anything else.
std::optional<std::uint64_t> DecodeHeader(const std::uint8_t* record);
// The key a sound record `number` holds; nothing for a damaged one.
std::optional<SlotKey> DecodeEntry(const std::uint8_t* record, std::uint32_t number);
// A sound entry record's key and the number it carries, whatever that is.
struct Entry {
  std::uint32_t number = 0;
  SlotKey key;
};
std::optional<Entry> DecodeAnyEntry(const std::uint8_t* record);

}  // namespace tarnveld::journal_format

#endif  // TARNVELD_DUPELIST_JOURNAL_FORMAT_HPP_
