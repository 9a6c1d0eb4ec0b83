#include "text/terminal_safe.hpp"

namespace tarnveld {

namespace {

// The length of the well-formed UTF-8 character of U+00A0 or above that
// begins `text`, or 0 when there is none there.
std::size_t KeptUtf8Length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  char32_t code;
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
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // Overlong forms, the surrogates and past U+10FFFF are not characters.
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return code >= 0xA0 ? length : 0;
}

}  // namespace

std::string TerminalSafe(std::string_view text, const TerminalSafeOptions& options) {
  std::string shown;
  shown.reserve(text.size() < options.limit ? text.size() : options.limit);
  const auto fits = [&](std::size_t more) { return shown.size() + more <= options.limit; };
  for (std::size_t at = 0; at < text.size();) {
    const auto code = static_cast<unsigned char>(text[at]);
    if (code == '\\' && options.escape_backslash) {
      if (!fits(2)) break;
      shown += "\\\\";
      ++at;
    } else if (code >= 32 && code <= 126) {
      if (!fits(1)) break;
      shown += text[at];
      ++at;
    } else if (const std::size_t kept = options.keep_utf8 ? KeptUtf8Length(text.substr(at)) : 0;
               kept > 0) {
      if (!fits(kept)) break;
      shown += text.substr(at, kept);
      at += kept;
    } else {
      if (!fits(4)) break;
      constexpr char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[code >> 4];
      shown += kHex[code & 0xF];
      ++at;
    }
  }
  return shown;
}

}  // namespace tarnveld
