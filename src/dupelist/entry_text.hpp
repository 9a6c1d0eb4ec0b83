// What an entry can be made of: the characters the entry editor accepts,
// the only ones a typed entry holds (besides the lone Esc character). Kept
// here, below the dialogue, so that entries that come from elsewhere (the
// shared list) are checked by the same rule before they reach the list.

#ifndef TARNVELD_DUPELIST_ENTRY_TEXT_HPP_
#define TARNVELD_DUPELIST_ENTRY_TEXT_HPP_

namespace tarnveld {

// The blank, the punctuation "!" to "/", the digits and the letters: codes
// 32-57, 65-90 and 97-122.
constexpr bool IsEntryCharacter(unsigned char c) {
  return (c >= 32 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
}

}  // namespace tarnveld

#endif  // TARNVELD_DUPELIST_ENTRY_TEXT_HPP_
