// Reading one UTF-8 character: for the key decoder, which turns what a
// UTF-8 terminal sends into keys, and for TerminalSafe, which keeps the
// characters of a name it shows. Only the well-formed forms count: no
// overlong form, no surrogate, nothing past U+10FFFF.

#ifndef TARNVELD_TEXT_UTF8_HPP_
#define TARNVELD_TEXT_UTF8_HPP_

#include <cstddef>
#include <string_view>

namespace tarnveld {

struct Utf8Character {
  // kIncomplete: the bytes begin a character but end before it does.
  enum class Kind { kCharacter, kIncomplete, kInvalid };
  Kind kind = Kind::kInvalid;
  char32_t code = 0;       // for kCharacter
  std::size_t length = 0;  // for kCharacter: its bytes, 2 to 4
};

// The character of two to four bytes that `bytes` begins with. A byte
// below 0x80 is no such character: kInvalid.
constexpr Utf8Character DecodeUtf8(std::string_view bytes) {
  using Kind = Utf8Character::Kind;
  if (bytes.empty()) return {Kind::kIncomplete};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return {Kind::kInvalid};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return {Kind::kIncomplete};
    if ((byte(i) & 0xC0) != 0x80) return {Kind::kInvalid};
    code = (code << 6) | (byte(i) & 0x3F);
  }
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
    return {Kind::kInvalid};
  }
  return {Kind::kCharacter, code, length};
}

}  // namespace tarnveld

#endif  // TARNVELD_TEXT_UTF8_HPP_
