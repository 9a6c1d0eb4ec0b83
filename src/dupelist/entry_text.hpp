// What an entry can be made of: the characters the entry editor accepts,
// the only ones a typed entry holds (besides the lone Esc character). Kept
// here, below the dialogue, so that entries that come from elsewhere (the
// shared list) are checked by the same rule before they reach the list.

#ifndef TARNVELD_DUPELIST_ENTRY_TEXT_HPP_
#define TARNVELD_DUPELIST_ENTRY_TEXT_HPP_

#include <algorithm>
#include <string_view>

namespace tarnveld {

// The blank, the punctuation "!" to "/", the digits and the letters: codes
// 32-57, 65-90 and 97-122.
constexpr bool IsEntryCharacter(unsigned char c) {
  return (c >= 32 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
}

// The one character of the entry that leaving the field with Esc gives.
inline constexpr char kEscEntryCharacter = 27;

// Whether `key`, an EntryKey (an entry padded with blanks), is one the editor
// could have given: entry characters only, or the lone Esc character and
// blanks. Keys that come from a file are checked by it before they are
// replayed into the list.
constexpr bool IsEntryKey(std::string_view key) {
  if (!key.empty() && key[0] == kEscEntryCharacter &&
      key.find_first_not_of(' ', 1) == std::string_view::npos) {
    return true;
  }
  return std::all_of(key.begin(), key.end(),
                     [](char c) { return IsEntryCharacter(static_cast<unsigned char>(c)); });
}

}  // namespace tarnveld

#endif  // TARNVELD_DUPELIST_ENTRY_TEXT_HPP_
