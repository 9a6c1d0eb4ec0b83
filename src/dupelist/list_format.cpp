#include "dupelist/list_format.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace tarnveld::list_format {

bool PassesHeaderCheck(std::string_view prefix) {
  return prefix.size() >= kHeaderCheckSize &&
         prefix.substr(0, kHeaderCheckSize) == kHeaderText.substr(0, kHeaderCheckSize);
}

namespace {

void EncodeRecord(std::uint8_t* record, std::string_view key, int left, int right) {
  std::memset(record, ' ', kKeyFieldSize);
  std::memcpy(record, key.data(), std::min(key.size(), kKeyFieldSize));
  EncodeInt16(record + kLeftFieldOffset, left);
  EncodeInt16(record + kRightFieldOffset, right);
}

}  // namespace

void Encode(const DupeList& list, Image& image) {
  EncodeRecord(image.data(), kHeaderText, list.root(), list.next_free());
  for (int s = 1; s <= kListCapacity; ++s) {
    EncodeRecord(image.data() + s * kRecordSize, list.key(s).view(), list.left(s), list.right(s));
  }
}

void Decode(const std::uint8_t* bytes, std::size_t size, DupeList& list) {
  // A short file reads as if zero bytes followed it.
  std::unique_ptr<Image> padded;
  if (size < kImageSize) {
    padded = std::make_unique<Image>();
    padded->fill(0);
    std::memcpy(padded->data(), bytes, size);
    bytes = padded->data();
  }
  list.set_root(DecodeInt16(bytes + kLeftFieldOffset));
  list.set_next_free(DecodeInt16(bytes + kRightFieldOffset));
  for (int s = 1; s <= kListCapacity; ++s) {
    const std::uint8_t* record = bytes + s * kRecordSize;
    list.set_key_text(s, std::string_view(reinterpret_cast<const char*>(record), kKeyFieldSize));
    list.set_left(s, DecodeInt16(record + kLeftFieldOffset));
    list.set_right(s, DecodeInt16(record + kRightFieldOffset));
  }
}

std::uint64_t Fingerprint(const std::uint8_t* data, std::size_t size, std::uint64_t length) {
  // FNV-1a taken a 64-bit word at a time, a shift folding the high bits back
  // in at each step, and a final mix: a few microseconds for a whole list.
  constexpr std::uint64_t kPrime = 0x100000001B3ull;
  std::uint64_t h = 0xCBF29CE484222325ull ^ length;
  const auto step = [&](std::uint64_t w) {
    h ^= w;
    h *= kPrime;
    h ^= h >> 29;
  };
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) step(little_endian::Get<std::uint64_t>(data + at));
  if (at < size) {
    std::uint8_t last[8] = {};
    std::memcpy(last, data + at, size - at);
    step(little_endian::Get<std::uint64_t>(last));
  }
  h ^= h >> 32;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  // Kept apart from the fixed fingerprint of a missing list.
  return h == kMissingListFingerprint ? 1 : h;
}

}  // namespace tarnveld::list_format
