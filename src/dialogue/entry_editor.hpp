// The entry line editor: reads one entry from the keyboard.
//
// EditEntry draws `field_width` underscores at the cursor in bright white
// and lets the operator type into them with echo. Accepted are the
// characters of IsEntryCharacter (dupelist/entry_alphabet.hpp), stored as
// typed. A refused key is answered with the bell character; Backspace on an
// empty field and a key beyond the field with the beep operation. Backspace
// rubs out the last character.

#ifndef TARNVELD_DIALOGUE_ENTRY_EDITOR_HPP_
#define TARNVELD_DIALOGUE_ENTRY_EDITOR_HPP_

#include <functional>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "console/key_codes.hpp"
#include "dupelist/entry_alphabet.hpp"

namespace tarnveld {

inline constexpr int kFieldWidth = 20;

// Returns EntryText on Enter: the characters typed, 0 to `field_width`; or,
// on Esc, the single character 27 whatever was typed. On return the
// foreground is 15, the field still shows what was typed, and the cursor
// stands just after it. Waits for keys without limit.
// REQUIRES: the field fits in the cursor's row.
// `changed`, when given, is called with EntryText after every key that
// changed it (a character added, one rubbed out), once the field shows it;
// it must leave the cursor and colours as it found them.
std::string EditEntry(Console& console, int field_width = kFieldWidth,
                      const std::function<void(std::string_view)>& changed = {});

}  // namespace tarnveld

#endif  // TARNVELD_DIALOGUE_ENTRY_EDITOR_HPP_
