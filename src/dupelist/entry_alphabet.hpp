// Which bytes an entry may hold: the one place this is written, for the
// entry editor that takes them, the key decoder, the journal's check of the
// keys it replays, the shared list's check of the entries it receives
// (which must be what the editor could have made), and the tests and fuzz
// targets. Header-only and standing on nothing but the standard library, so
// that every layer may include it, the console among them.

#ifndef TARNVELD_DUPELIST_ENTRY_ALPHABET_HPP_
#define TARNVELD_DUPELIST_ENTRY_ALPHABET_HPP_

#include <algorithm>
#include <string_view>

namespace tarnveld {

// The character an entry is made of when the operator pressed Esc: the Esc
// key's own code, alone.
inline constexpr char kEscEntryCharacter = 27;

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
  if (!key.empty() && key[0] == kEscEntryCharacter &&
      key.find_first_not_of(' ', 1) == std::string_view::npos) {
    return true;
  }
  return std::all_of(key.begin(), key.end(),
                     [](char c) { return IsEntryCharacter(static_cast<unsigned char>(c)); });
}

}  // namespace tarnveld

#endif  // TARNVELD_DUPELIST_ENTRY_ALPHABET_HPP_
