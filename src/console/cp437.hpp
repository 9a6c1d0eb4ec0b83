// The PC's character set (code page 437) for showing screen cells on a
// terminal: every code 0-255 has a visible glyph, so no cell can ever reach
// the terminal as a control character.

#ifndef TARNVELD_CONSOLE_CP437_HPP_
#define TARNVELD_CONSOLE_CP437_HPP_

#include <cstdint>
#include <optional>

namespace tarnveld {

// The Unicode glyph of `code` (code 0 shows as a blank).
char32_t Cp437Glyph(std::uint8_t code);

// A printable ASCII character (32-126) standing in for `code` where the
// terminal cannot show Unicode; printable ASCII codes stand for themselves.
char Cp437StandIn(std::uint8_t code);

// The code 128-255 whose glyph is `glyph`, if any: how a typed character
// outside ASCII becomes one code of the PC's set.
std::optional<std::uint8_t> Cp437FromUnicode(char32_t glyph);

}  // namespace tarnveld

#endif  // TARNVELD_CONSOLE_CP437_HPP_
