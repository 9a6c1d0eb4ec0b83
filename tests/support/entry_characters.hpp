// The characters an entry may hold, written out as the README and the man
// page list them, for tests to check the editor's rule against: the blank,
// ! " # $ % & ' ( ) * + , - . /, the digits and the letters.

#ifndef TARNVELD_TESTS_SUPPORT_ENTRY_CHARACTERS_HPP_
#define TARNVELD_TESTS_SUPPORT_ENTRY_CHARACTERS_HPP_

#include <string_view>

namespace tarnveld::testing {

inline constexpr std::string_view kDocumentedEntryCharacters =
    " !\"#$%&'()*+,-./0123456789"
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

inline constexpr bool IsDocumentedEntryCharacter(unsigned char c) {
  return c != 0 && kDocumentedEntryCharacters.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace tarnveld::testing

#endif  // TARNVELD_TESTS_SUPPORT_ENTRY_CHARACTERS_HPP_
