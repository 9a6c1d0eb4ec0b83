/*
 * Reads keys off the front of the held bytes: Next() tries the first byte as the start of an
 * escape sequence or, in UTF-8 mode, of a longer character. The parse functions only look and
 * report a key, a sequence cut short or no match; Next() alone removes bytes. A sequence cut short
 * stays held until Feed completes it or Flush gives up on it, and it is then read as an Alt key or
 * byte by byte. Each call gives at most one key, so callers repeat it until it returns nothing.
 */
#include "console/key_decoder.hpp"

#include "console/cp437.hpp"
#include "console/key_codes.hpp"
#include "dupelist/entry_alphabet.hpp"
#include "text/utf8.hpp"

namespace tarnveld {

namespace {

// Longer than any sequence a keyboard sends; guards against endless junk.
constexpr std::size_t kMaxSequence = 32;
// The PC's inverted question mark: a typed character the PC set lacks.
constexpr std::uint8_t kNoSuchCharacter = 0xA8;

// Code 0 is what makes the scan code count: Left is {0, 75}, while a typed 'K' is {75, 0}.
Key Extended(std::uint8_t scan_code) { return Key{0, scan_code}; }

// The final letter of CSI and SS3 sequences shared by both forms.
std::optional<std::uint8_t> LetterScan(char final_byte) {
  switch (final_byte) {
    case 'A':
      return scan::kUp;
    case 'B':
      return scan::kDown;
    case 'C':
      return scan::kRight;
    case 'D':
      return scan::kLeft;
    case 'E':
      return scan::kCentre;
    case 'H':
      return scan::kHome;
    case 'F':
      return scan::kEnd;
    case 'P':
      return scan::kF1;
    case 'Q':
      return static_cast<std::uint8_t>(scan::kF1 + 1);
    case 'R':
      return static_cast<std::uint8_t>(scan::kF1 + 2);
    case 'S':
      return static_cast<std::uint8_t>(scan::kF1 + 3);
    case 'Z':
      return scan::kShiftTab;
    default:
      return std::nullopt;
  }
}

// ESC [ n ~ : the editing keys and F1-F12 of xterm and the Linux console.
std::uint8_t TildeScan(int n) {
  // The F keys form two runs because the numbers skip 16: 15 gives 59 + 4 = 63 (F5) and 17 gives
  // 59 + 5 = 64 (F6). An unlisted number still yields a key, so its sequence is consumed whole.
  switch (n) {
    case 1:
    case 7:
      return scan::kHome;
    case 2:
      return scan::kInsert;
    case 3:
      return scan::kDelete;
    case 4:
    case 8:
      return scan::kEnd;
    case 5:
      return scan::kPageUp;
    case 6:
      return scan::kPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return static_cast<std::uint8_t>(scan::kF1 + (n - 11));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return static_cast<std::uint8_t>(scan::kF1 + 5 + (n - 17));
    case 23:
      return scan::kF11;
    case 24:
      return scan::kF12;
    default:
      return scan::kUnknown;
  }
}

// SS3 keypad keys in application mode that stand for characters.
std::optional<std::uint8_t> KeypadCharacter(char final_byte) {
  if (final_byte == 'M') return std::uint8_t{kEnterCode};
  // The 16 letters j to y index the 16 characters in order: 'p' is 6 past 'j' and gives '0', 'y'
  // is 15 past it and gives '9'.
  if (final_byte >= 'j' && final_byte <= 'y') {
    static constexpr char kKeypad[] = "*+,-./0123456789";
    return static_cast<std::uint8_t>(kKeypad[final_byte - 'j']);
  }
  return std::nullopt;
}

// Alt with a key, which terminals send as Esc and then the key's character:
// the PC's extended key for it. On the PC, Alt+Space is a plain blank.
std::optional<Key> AltKey(unsigned char c) {
  if (c == ' ') return Key{' ', 0};
  if (c == 127 || c == kBackspaceCode) return Extended(scan::kAltBackspace);
  if (c == kEnterCode) return Extended(scan::kAltEnter);
  // The keys of the US layout, unshifted and shifted, with their scan codes.
  static constexpr struct {
    char plain, shifted;
    std::uint8_t scan;
  } kKeys[] = {
      {'`', '~', 41},  {'1', '!', 120}, {'2', '@', 121}, {'3', '#', 122}, {'4', '$', 123},
      {'5', '%', 124}, {'6', '^', 125}, {'7', '&', 126}, {'8', '*', 127}, {'9', '(', 128},
      {'0', ')', 129}, {'-', '_', 130}, {'=', '+', 131}, {'q', 'Q', 16},  {'w', 'W', 17},
      {'e', 'E', 18},  {'r', 'R', 19},  {'t', 'T', 20},  {'y', 'Y', 21},  {'u', 'U', 22},
      {'i', 'I', 23},  {'o', 'O', 24},  {'p', 'P', 25},  {'[', '{', 26},  {']', '}', 27},
      {'a', 'A', 30},  {'s', 'S', 31},  {'d', 'D', 32},  {'f', 'F', 33},  {'g', 'G', 34},
      {'h', 'H', 35},  {'j', 'J', 36},  {'k', 'K', 37},  {'l', 'L', 38},  {';', ':', 39},
      {'\'', '"', 40}, {'\\', '|', 43}, {'z', 'Z', 44},  {'x', 'X', 45},  {'c', 'C', 46},
      {'v', 'V', 47},  {'b', 'B', 48},  {'n', 'N', 49},  {'m', 'M', 50},  {',', '<', 51},
      {'.', '>', 52},  {'/', '?', 53},
  };
  // Either character of a key gives the same scan code: 'a' and 'A' are both 30. Esc and bytes
  // from 128 up match nothing, so Next() hands on the first Esc alone and reads the byte after it
  // afresh.
  for (const auto& k : kKeys) {
    if (c == static_cast<unsigned char>(k.plain) || c == static_cast<unsigned char>(k.shifted)) {
      return Extended(k.scan);
    }
  }
  return std::nullopt;
}

}  // namespace

KeyDecoder::Parse KeyDecoder::ParseEscape(Key& key, std::size_t& length) const {
  if (held_.size() < 2) return Parse::kIncomplete;
  const char introducer = held_[1];
  if (introducer == 'O') {
    // Esc and O may be Alt+O or the start of an SS3 sequence; only a third byte or a flush
    // decides.
    if (held_.size() < 3) return Parse::kIncomplete;
    length = 3;
    if (auto s = LetterScan(held_[2])) {
      key = Extended(*s);
      return Parse::kKey;
    }
    if (auto c = KeypadCharacter(held_[2])) {
      key = Key{*c, 0};
      return Parse::kKey;
    }
    return Parse::kNotASequence;
  }
  if (introducer != '[') return Parse::kNotASequence;

  // The Linux console's F1-F5: ESC [ [ A to ESC [ [ E.
  if (held_.size() >= 3 && held_[2] == '[') {
    // This form must be handled before the CSI loop: the second '[' is itself in the final-byte
    // range, so the loop would stop there with an unknown key and leave the letter to be read as
    // typed.
    if (held_.size() < 4) return Parse::kIncomplete;
    if (held_[3] < 'A' || held_[3] > 'E') return Parse::kNotASequence;
    length = 4;
    key = Extended(static_cast<std::uint8_t>(scan::kF1 + (held_[3] - 'A')));
    return Parse::kKey;
  }

  // CSI: parameter bytes 0x30-0x3F, intermediates 0x20-0x2F, a final 0x40-0x7E.
  int first_param = 0;
  // Only the first number is kept: ESC [ 1 ; 5 A stops collecting at ';' and gives plain Up.
  bool in_first = true;
  for (std::size_t i = 2; i < held_.size(); ++i) {
    const auto b = static_cast<unsigned char>(held_[i]);
    if (i >= kMaxSequence) return Parse::kNotASequence;
    if (b >= 0x30 && b <= 0x3F) {
      if (b >= '0' && b <= '9' && in_first) {
        // The bound prevents overflow: the value reaches at most 999 * 10 + 9 = 9999, and further
        // digits are consumed without counting.
        if (first_param < 1000) first_param = first_param * 10 + (b - '0');
      } else {
        in_first = false;
      }
      continue;
    }
    if (b >= 0x20 && b <= 0x2F) {
      in_first = false;
      continue;
    }
    if (b >= 0x40 && b <= 0x7E) {
      length = i + 1;
      if (b == '~') {
        key = Extended(TildeScan(first_param));
      } else if (auto s = LetterScan(static_cast<char>(b))) {
        key = Extended(*s);
      } else {
        key = Extended(scan::kUnknown);
      }
      return Parse::kKey;
    }
    return Parse::kNotASequence;
  }
  return Parse::kIncomplete;
}

KeyDecoder::Parse KeyDecoder::ParseUtf8(Key& key, std::size_t& length) const {
  const Utf8Character c = DecodeUtf8(held_);
  if (c.kind == Utf8Character::Kind::kIncomplete) return Parse::kIncomplete;
  if (c.kind == Utf8Character::Kind::kInvalid) return Parse::kNotASequence;
  length = c.length;
  // The whole character is consumed even when the PC set lacks it, so it gives one key and not one
  // for each byte.
  key = Key{Cp437FromUnicode(c.code).value_or(kNoSuchCharacter), 0};
  return Parse::kKey;
}

std::optional<Key> KeyDecoder::Next() {
  if (held_.empty()) {
    flushing_ = false;
    return std::nullopt;
  }
  const auto b = static_cast<unsigned char>(held_[0]);
  Key key{b, 0};
  std::size_t length = 1;
  Parse parse = Parse::kNotASequence;
  if (b == kEscCode) {
    parse = ParseEscape(key, length);
  } else if (utf8_ && b >= 0x80) {
    parse = ParseUtf8(key, length);
  }
  if (parse == Parse::kIncomplete) {
    // Nothing has been removed yet, so the next call parses again from the same first byte.
    if (!flushing_) return std::nullopt;
    parse = Parse::kNotASequence;
  }
  if (parse == Parse::kNotASequence) {
    // A failed parse may have set a length already: ESC O z sets 3, yet must come out as Alt+O and
    // then 'z'.
    length = 1;
    const std::optional<Key> alt = b == kEscCode && held_.size() >= 2
                                       ? AltKey(static_cast<unsigned char>(held_[1]))
                                       : std::nullopt;
    if (alt) {
      key = *alt;
      length = 2;
    } else if (b == 127 || b == kBackspaceCode) {
      key = Key{kBackspaceCode, 0};
    } else if (b == 0) {
      key = Extended(scan::kCtrlAt);
    } else {
      key = Key{b, 0};
    }
  }
  held_.erase(0, length);
  return key;
}

}  // namespace tarnveld
