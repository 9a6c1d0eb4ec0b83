// Turns the bytes a terminal sends into the console's keys.
//
// Printable keys come as their code; 127 and 8 both as Backspace (8); a lone
// Esc as 27; the escape sequences of xterm, the Linux console and vt100 for
// the function, cursor and editing keys as code 0 and the PC scan code;
// Alt with a key (Esc and the key's character within kEscapeDelay) as the
// PC's Alt key, code 0 and its scan code, and Alt+Space as a blank; Esc
// before anything else, Esc included, as Esc and then that key;
// unknown sequences as code 0 and scan code 0; a UTF-8 character outside
// ASCII (text/utf8.hpp: well-formed only) as one code of 128 or more. Every
// byte fed comes out as part of some key, in order: nothing is dropped and
// nothing is invented.

#ifndef TARNVELD_CONSOLE_KEY_DECODER_HPP_
#define TARNVELD_CONSOLE_KEY_DECODER_HPP_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/device.hpp"

namespace tarnveld {

// Scan codes of the PC keyboard.
namespace scan {
inline constexpr std::uint8_t kF1 = 59;  // F1-F10 are 59-68
inline constexpr std::uint8_t kF10 = 68;
inline constexpr std::uint8_t kHome = 71;
inline constexpr std::uint8_t kUp = 72;
inline constexpr std::uint8_t kPageUp = 73;
inline constexpr std::uint8_t kLeft = 75;
inline constexpr std::uint8_t kCentre = 76;
inline constexpr std::uint8_t kRight = 77;
inline constexpr std::uint8_t kEnd = 79;
inline constexpr std::uint8_t kDown = 80;
inline constexpr std::uint8_t kPageDown = 81;
inline constexpr std::uint8_t kInsert = 82;
inline constexpr std::uint8_t kDelete = 83;
inline constexpr std::uint8_t kShiftTab = 15;
inline constexpr std::uint8_t kF11 = 133;
inline constexpr std::uint8_t kF12 = 134;
inline constexpr std::uint8_t kCtrlAt = 3;
// Alt with a letter or sign of the main block takes 16-53, as its key's
// place on the PC keyboard; Alt with 1-9, 0, "-" and "=" takes 120-131.
inline constexpr std::uint8_t kAltBackspace = 14;
inline constexpr std::uint8_t kAltEnter = 28;
inline constexpr std::uint8_t kUnknown = 0;
}  // namespace scan

// How long an Esc waits for the rest of a sequence before it counts alone.
inline constexpr std::chrono::milliseconds kEscapeDelay{25};

class KeyDecoder {
 public:
  // `utf8`: the terminal sends UTF-8; otherwise each byte is one character.
  explicit KeyDecoder(bool utf8) : utf8_(utf8) {}

  // Adds bytes read from the terminal.
  void Feed(std::string_view bytes) {
    held_.append(bytes);
    flushing_ = false;
  }

  // The next complete key, if the bytes held make one.
  std::optional<Key> Next();

  // True when bytes are held that could still be the start of a longer
  // sequence: the caller waits up to kEscapeDelay for more, then calls Flush.
  bool Pending() const { return !held_.empty(); }

  // No more bytes are coming soon: Next() takes what is held as it stands
  // (an Esc alone, then the rest as ordinary keys) until Feed is called.
  void Flush() { flushing_ = true; }

 private:
  enum class Parse { kKey, kIncomplete, kNotASequence };
  Parse ParseEscape(Key& key, std::size_t& length) const;
  Parse ParseUtf8(Key& key, std::size_t& length) const;

  bool utf8_;
  bool flushing_ = false;
  std::string held_;
};

}  // namespace tarnveld

#endif  // TARNVELD_CONSOLE_KEY_DECODER_HPP_
