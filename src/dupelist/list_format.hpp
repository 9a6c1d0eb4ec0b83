// The list file's byte layout, shared by its reader and its writer.
//
// "TARNVELD.LST" is 1501 fixed records of 24 bytes, numbered from 1; record
// n occupies bytes (n - 1) * 24 to (n - 1) * 24 + 23:
//
//   record 1, the header      record s + 1, slot s (s = 1..1500)
//   0-19  "DUPE LIST - DATA WIT"   0-19  the slot's key, left-justified,
//   20-21 RootSlot                       blank-filled, cut at 20
//   22-23 NextFreeSlot             20-21 LeftLink(s)
//                                  22-23 RightLink(s)
//
// Integers are 16-bit two's complement, low byte first. Text is one byte a
// character, no length and no terminator. A reader uses bytes 0-36,023 and
// takes bytes past the end of a short file as zero. A file written new is
// 36,096 bytes: after the records come 72 zero bytes.

#ifndef TARNVELD_DUPELIST_LIST_FORMAT_HPP_
#define TARNVELD_DUPELIST_LIST_FORMAT_HPP_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dupelist/dupe_list.hpp"
#include "dupelist/little_endian.hpp"

namespace tarnveld::list_format {

inline constexpr std::size_t kRecordSize = 24;
inline constexpr std::size_t kKeyFieldSize = 20;
inline constexpr std::size_t kLeftFieldOffset = 20;
inline constexpr std::size_t kRightFieldOffset = 22;
inline constexpr std::size_t kRecordCount = kListCapacity + 1;
inline constexpr std::size_t kImageSize = kRecordSize * kRecordCount;  // 36,024
inline constexpr std::size_t kNewFileSize = 36096;                     // 282 blocks of 128 bytes
// The most of a list file anything reads at once: the records and the zero
// bytes after them in a file written new. What lies beyond is no part of the
// list; a save copies it across a piece at a time.
inline constexpr std::size_t kReadSize = kNewFileSize;
inline constexpr std::string_view kHeaderText = "DUPE LIST - DATA WITH THE STARTING ELEMENT = ";
inline constexpr std::size_t kHeaderCheckSize = 15;  // "DUPE LIST - DAT"

static_assert(kKeyFieldSize == kKeyLength);
static_assert(kRightFieldOffset + 2 == kRecordSize);
static_assert(kImageSize == 36024);
static_assert(kNewFileSize >= kImageSize && kNewFileSize % 128 == 0);
static_assert(kNewFileSize - kImageSize < 128);

using Image = std::array<std::uint8_t, kImageSize>;

// A 16-bit two's complement field; `value` is cut to 16 bits.
inline void EncodeInt16(std::uint8_t* out, int value) {
  little_endian::Put(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(value)));
}

inline int DecodeInt16(const std::uint8_t* in) {
  return static_cast<std::int16_t>(little_endian::Get<std::uint16_t>(in));
}

// The first 15 bytes are "DUPE LIST - DAT", exactly; `prefix` may be shorter
// than a record (the rest reads as zero, so it fails).
bool PassesHeaderCheck(std::string_view prefix);

// The list file's fingerprint, by which the journal knows the list its
// entries were stored on top of: a 64-bit hash of the file's length and of
// its first `size` bytes, `data`, which are the first kReadSize bytes of the
// file or all of a shorter one. h = 0xCBF29CE484222325 ^ length; for each 8
// bytes w, low byte first (the last word padded with zeros): h ^= w,
// h *= 0x100000001B3, h ^= h >> 29; then h ^= h >> 32,
// h *= 0xFF51AFD7ED558CCD, h ^= h >> 33; 0 becomes 1. For a file of at most
// kReadSize bytes it is the hash of the whole file.
std::uint64_t Fingerprint(const std::uint8_t* data, std::size_t size, std::uint64_t length);
// The fingerprint of a whole file held in memory.
inline std::uint64_t Fingerprint(const std::uint8_t* data, std::size_t size) {
  return Fingerprint(data, size < kReadSize ? size : kReadSize, size);
}
// The fingerprint of no list file: never Fingerprint's.
inline constexpr std::uint64_t kMissingListFingerprint = 0;

// The whole list as the 1501 records.
void Encode(const DupeList& list, Image& image);

// The list from the first `size` bytes of a file (the rest read as zero):
// RootSlot, NextFreeSlot and every slot's 20-byte key and links exactly as
// they stand, checked for nothing.
void Decode(const std::uint8_t* bytes, std::size_t size, DupeList& list);

}  // namespace tarnveld::list_format

#endif  // TARNVELD_DUPELIST_LIST_FORMAT_HPP_
