// The key codes the dialogue acts on: the one place they are written, for
// the key decoder, the entry editor, and the tests and fuzz targets. Which
// characters an entry may hold is the entry's own rule, below the console
// (dupelist/entry_alphabet.hpp); it comes with this header for the editor
// and the decoder, which take those characters as keys.

#ifndef TARNVELD_CONSOLE_KEY_CODES_HPP_
#define TARNVELD_CONSOLE_KEY_CODES_HPP_

#include "dupelist/entry_alphabet.hpp"

namespace tarnveld {

inline constexpr char kBackspaceCode = 8;  // Delete (127) comes as Backspace too
inline constexpr char kEnterCode = 13;
inline constexpr char kEscCode = kEscEntryCharacter;

}  // namespace tarnveld

#endif  // TARNVELD_CONSOLE_KEY_CODES_HPP_
