// Unsigned integers in the files' bytes, low byte first: the one codec of
// the list file (list_format.hpp) and the journal (journal_format.hpp), the
// same bytes on every machine whatever its own byte order. A load or a
// store, and a byte swap on a big-endian machine: the list's fingerprint
// reads a whole file through it.

#ifndef TARNVELD_DUPELIST_LITTLE_ENDIAN_HPP_
#define TARNVELD_DUPELIST_LITTLE_ENDIAN_HPP_

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarnveld::little_endian {

namespace internal {
template <std::unsigned_integral T>
T ToOrFromLittle(T value) {
  if constexpr (std::endian::native == std::endian::big) {
    if constexpr (sizeof(T) == 2) return __builtin_bswap16(value);
    if constexpr (sizeof(T) == 4) return __builtin_bswap32(value);
    if constexpr (sizeof(T) == 8) return __builtin_bswap64(value);
  }
  return value;
}

// The widths the files hold: 16, 32 and 64 bits.
constexpr bool IsFileWordSize(std::size_t size) { return size == 2 || size == 4 || size == 8; }
template <typename T>
concept FileWord = std::unsigned_integral<T> && IsFileWordSize(sizeof(T));
}  // namespace internal

// Writes `value` to out[0..sizeof(T)), low byte first.
template <internal::FileWord T>
void Put(std::uint8_t* out, T value) {
  value = internal::ToOrFromLittle(value);
  std::memcpy(out, &value, sizeof value);
}

// The value in in[0..sizeof(T)), low byte first.
template <internal::FileWord T>
T Get(const std::uint8_t* in) {
  T value;
  std::memcpy(&value, in, sizeof value);
  return internal::ToOrFromLittle(value);
}

}  // namespace tarnveld::little_endian

#endif  // TARNVELD_DUPELIST_LITTLE_ENDIAN_HPP_
