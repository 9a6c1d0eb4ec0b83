/*
 * Turns journal headers and entries into 32-byte records and back. The encoders fill a zeroed
 * record and seal it last with its type and CRC; the decoders return nothing unless that seal and
 * their own fields match. Decoders take a bare pointer, so the caller must supply 32 readable
 * bytes.
 */
#include "dupelist/journal_format.hpp"

#include <bit>
#include <cstring>

#include "dupelist/little_endian.hpp"

namespace tarnveld::journal_format {

namespace {

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    // Each pass shifts out one low bit: n = 128 becomes 1 after seven passes, and the eighth makes
    // it 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

using little_endian::Get;
using little_endian::Put;

void Seal(Record& record, char type) {
  record[kTypeOffset] = static_cast<std::uint8_t>(type);
  // The CRC covers bytes 0-27, type included, so every other field must be set before this.
  Put(record.data() + kCrcOffset, Crc32(record.data(), kCrcOffset));
}

// The CRC, the type and the zero bytes after it.
bool Sealed(const std::uint8_t* record, char type) {
  return record[kTypeOffset] == static_cast<std::uint8_t>(type) && record[25] == 0 &&
         record[26] == 0 && record[27] == 0 &&
         Get<std::uint32_t>(record + kCrcOffset) == Crc32(record, kCrcOffset);
}

}  // namespace

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  // The starting value and the final inversion cancel for empty input, which gives 0.
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) c = kCrcTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

Record EncodeHeader(std::uint64_t fingerprint) {
  Record record{};
  std::memcpy(record.data(), kMagic.data(), kMagic.size());
  Put(record.data() + kVersionOffset, kVersion);
  Put(record.data() + kFingerprintOffset, fingerprint);
  Seal(record, kHeaderType);
  return record;
}

Record EncodeEntry(std::uint32_t number, const SlotKey& key) {
  Record record{};
  const std::string_view text = key.view();
  // Blanks, not the zeros of a fresh record, follow a key shorter than 20 bytes.
  std::memset(record.data(), ' ', kKeyLength);
  std::memcpy(record.data(), text.data(), text.size());
  Put(record.data() + kNumberOffset, number);
  Seal(record, kEntryType);
  return record;
}

std::optional<std::uint64_t> DecodeHeader(const std::uint8_t* record) {
  if (std::memcmp(record, kMagic.data(), kMagic.size()) != 0) return std::nullopt;
  // Sealed does not look at bytes 14-15, so they are checked here.
  if (Get<std::uint16_t>(record + kVersionOffset) != kVersion || record[14] != 0 ||
      record[15] != 0) {
    return std::nullopt;
  }
  if (!Sealed(record, kHeaderType)) return std::nullopt;
  return Get<std::uint64_t>(record + kFingerprintOffset);
}

std::optional<SlotKey> DecodeEntry(const std::uint8_t* record, std::uint32_t number) {
  const std::optional<Entry> entry = DecodeAnyEntry(record);
  // An intact record standing at the wrong position is refused too.
  if (!entry || entry->number != number) return std::nullopt;
  return entry->key;
}

std::optional<Entry> DecodeAnyEntry(const std::uint8_t* record) {
  if (!Sealed(record, kEntryType)) return std::nullopt;
  return Entry{Get<std::uint32_t>(record + kNumberOffset),
               SlotKey(std::string_view(reinterpret_cast<const char*>(record), kKeyLength))};
}

}  // namespace tarnveld::journal_format
