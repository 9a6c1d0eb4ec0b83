#include "text/terminal_safe.hpp"

#include "text/utf8.hpp"

namespace tarnveld {

namespace {

// The length of the UTF-8 character from U+00A0 up that `text` begins
// with, or 0 when it begins with none (the C1 controls come below).
std::size_t KeptLength(std::string_view text) {
  const Utf8Character c = DecodeUtf8(text);
  return c.kind == Utf8Character::Kind::kCharacter && c.code >= 0xA0 ? c.length : 0;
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
    } else if (const std::size_t kept = options.keep_utf8 ? KeptLength(text.substr(at)) : 0;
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
