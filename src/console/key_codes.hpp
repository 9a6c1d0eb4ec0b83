// The key codes the dialogue acts on, and the characters an entry may hold:
// the one place both are written, for the key decoder, the entry editor,
// the shared list's check of the entries it receives (which must be what
// the editor could have made), and the tests and fuzz targets. Header-only
// and below every other module, so that any of them may include it.

#ifndef TARNVELD_CONSOLE_KEY_CODES_HPP_
#define TARNVELD_CONSOLE_KEY_CODES_HPP_

#include <algorithm>
#include <string_view>

namespace tarnveld {

inline constexpr char kBackspaceCode = 8;  // Delete (127) comes as Backspace too
inline constexpr char kEnterCode = 13;
inline constexpr char kEscCode = 27;

// Whether the entry editor takes `c` into an entry: the blank, the
// punctuation "!" to "/", the digits and the capital and small letters
// (codes 32-57, 65-90 and 97-122).
constexpr bool IsEntryCharacter(unsigned char c) {
  return (c >= 32 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
}

// Whether `key`, an EntryKey (an entry padded with blanks), is one the editor
// could have given: entry characters only, or the lone Esc character and
// blanks. Keys read from a file are checked by it before they are replayed
// into the list.
constexpr bool IsEntryKey(std::string_view key) {
  if (!key.empty() && key[0] == kEscCode &&
      key.find_first_not_of(' ', 1) == std::string_view::npos) {
    return true;
  }
  return std::all_of(key.begin(), key.end(),
                     [](char c) { return IsEntryCharacter(static_cast<unsigned char>(c)); });
}

}  // namespace tarnveld

#endif  // TARNVELD_CONSOLE_KEY_CODES_HPP_
