// Key decoding: what the bytes of xterm, the Linux console and vt100 become.

#include "console/key_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnveld {
namespace {

// These tests feed raw terminal bytes to a key decoder and compare the keys that come out. This
// helper makes a new decoder on each call, so no half-read sequence passes from one case to the
// next. It takes what is ready after the feed, then flushes and takes what the decoder was still
// holding, after which nothing may be pending. The table test uses it with the flush; the tests of
// waiting either drive a decoder themselves, a piece at a time, or turn the flush off.
std::vector<Key> DecodeAll(std::string_view bytes, bool utf8 = true, bool flush = true) {
  KeyDecoder decoder(utf8);
  decoder.Feed(bytes);
  std::vector<Key> keys;
  while (auto key = decoder.Next()) keys.push_back(*key);
  if (flush) {
    decoder.Flush();
    while (auto key = decoder.Next()) keys.push_back(*key);
    EXPECT_FALSE(decoder.Pending());
  }
  return keys;
}

// A key without a character has code 0 and is told by its scan number; a character key has scan 0.
// The tests compare both fields, so a key may not carry both.
Key Ext(std::uint8_t scan) { return Key{0, scan}; }
Key Ch(std::uint8_t code) { return Key{code, 0}; }

// The bytes are a std::string, not a C string, so that the row for the NUL byte can give its
// length and keep it.
struct DecodeCase {
  const char* name;
  std::string bytes;
  std::vector<Key> keys;
  bool utf8 = true;
};

TEST(KeyDecoder, TurnsTerminalBytesIntoConsoleKeys) {
  // Literals are split where a hex digit follows a hex escape, as in "\x1b" "1": written together,
  // the compiler would take the digit as part of the escape.
  const std::vector<DecodeCase> cases = {
      {"printable keys as their code", "aZ9 -", {Ch('a'), Ch('Z'), Ch('9'), Ch(' '), Ch('-')}},
      {"Enter", "\r", {Ch(13)}},
      {"Backspace as 127", "\x7f", {Ch(8)}},
      {"Backspace as 8", "\b", {Ch(8)}},
      {"a lone Esc", "\x1b", {Ch(27)}},
      {"Tab and Ctrl-C are keys", "\t\x03", {Ch(9), Ch(3)}},
      {"Ctrl-S, Ctrl-Q, Ctrl-Z, Ctrl-\\", "\x13\x11\x1a\x1c", {Ch(19), Ch(17), Ch(26), Ch(28)}},
      {"xterm F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {Ext(59), Ext(60), Ext(61), Ext(62)}},
      {"xterm F5-F10",
       "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
       {Ext(63), Ext(64), Ext(65), Ext(66), Ext(67), Ext(68)}},
      {"Linux console F1-F5",
       "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
       {Ext(59), Ext(60), Ext(61), Ext(62), Ext(63)}},
      {"arrows, normal mode", "\x1b[A\x1b[B\x1b[C\x1b[D", {Ext(72), Ext(80), Ext(77), Ext(75)}},
      {"arrows, application mode",
       "\x1bOA\x1bOB\x1bOC\x1bOD",
       {Ext(72), Ext(80), Ext(77), Ext(75)}},
      {"xterm Home and End", "\x1b[H\x1b[F\x1bOH\x1bOF", {Ext(71), Ext(79), Ext(71), Ext(79)}},
      {"Linux console Home, Insert, Delete, End, PgUp, PgDn",
       "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~",
       {Ext(71), Ext(82), Ext(83), Ext(79), Ext(73), Ext(81)}},
      {"modified keys keep their base key", "\x1b[1;5C\x1b[1;2P", {Ext(77), Ext(59)}},
      {"unknown sequences are one unknown key", "\x1b[99~\x1b[?1;2c", {Ext(0), Ext(0)}},
      {"Alt with letters, either case",
       "\x1bx\x1bX\x1bq\x1bm",
       {Ext(45), Ext(45), Ext(16), Ext(50)}},
      {"Alt with digits and signs",
       "\x1b"
       "1\x1b"
       "0\x1b-\x1b=\x1b!\x1b/\x1b\\\x1b`",
       {Ext(120), Ext(129), Ext(130), Ext(131), Ext(120), Ext(53), Ext(43), Ext(41)}},
      {"Alt with Backspace and Enter", "\x1b\x7f\x1b\r", {Ext(14), Ext(28)}},
      {"Alt+Space is a blank", "\x1b ", {Ch(' ')}},
      {"Alt+O and Alt+[ once nothing more comes", "\x1bO\x1b[", {Ext(24), Ext(26)}},
      {"Alt+O before a key that ends no sequence", "\x1bOa", {Ext(24), Ch('a')}},
      {"application keypad digits and Enter", "\x1bOx\x1bOM", {Ch('8'), Ch(13)}},
      {"Esc Esc", "\x1b\x1b", {Ch(27), Ch(27)}},
      {"Esc before a control key is two keys", "\x1b\t\x1b\x03", {Ch(27), Ch(9), Ch(27), Ch(3)}},
      {"Esc before a UTF-8 letter is two keys", "\x1b\xc3\xa9", {Ch(27), Ch(0x82)}},
      {"a UTF-8 letter the PC has is its code", "\xc3\xa9", {Ch(0x82)}},
      {"a UTF-8 letter the PC lacks is one code above 127", "\xe2\x82\xac", {Ch(0xA8)}},
      {"a broken UTF-8 byte is a key of its own",
       "\xc3"
       "a",
       {Ch(0xC3), Ch('a')}},
      {"in the C locale each byte is a key", "\xc3\xa9", {Ch(0xC3), Ch(0xA9)}, false},
      {"an overlong form is no character: a key a byte",
       "\xe0\x80\xaf",
       {Ch(0xE0), Ch(0x80), Ch(0xAF)}},
      {"nor is a surrogate", "\xed\xa0\x80", {Ch(0xED), Ch(0xA0), Ch(0x80)}},
      {"a NUL byte is Ctrl-@", std::string("\0", 1), {Ext(3)}},
      {"a paste arrives in order",
       "W1AW-20-SSB\r",
       {Ch('W'), Ch('1'), Ch('A'), Ch('W'), Ch('-'), Ch('2'), Ch('0'), Ch('-'), Ch('S'), Ch('S'),
        Ch('B'), Ch(13)}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Key> keys = DecodeAll(c.bytes, c.utf8);
    // The loop below indexes both vectors by the size of one, so a differing count must end the
    // test here.
    ASSERT_EQ(keys.size(), c.keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(keys[i].code, c.keys[i].code) << "key " << i;
      EXPECT_EQ(keys[i].scan, c.keys[i].scan) << "key " << i;
    }
  }
}

// Esc, '[' and 'A' arrive in three feeds and must give the one key that "\x1b[A" gives when fed
// whole.
TEST(KeyDecoder, WaitsForTheRestOfASequenceUntilFlushed) {
  KeyDecoder decoder(true);
  decoder.Feed("\x1b");
  EXPECT_FALSE(decoder.Next().has_value());
  // Next() returns nothing both when no byte is left and when bytes are held; Pending() tells the
  // two apart.
  EXPECT_TRUE(decoder.Pending());
  decoder.Feed("[");
  EXPECT_FALSE(decoder.Next().has_value());
  decoder.Feed("A");
  EXPECT_EQ(decoder.Next(), (Key{0, 72}));
  EXPECT_FALSE(decoder.Pending());
}

// 0xC3 becomes a key of its own only once a byte follows that cannot continue it. At the end of a
// feed it has to be held, or a character cut in two would come out as two wrong keys.
TEST(KeyDecoder, WaitsForTheRestOfAUtf8Character) {
  KeyDecoder decoder(true);
  decoder.Feed("\xc3");
  EXPECT_FALSE(decoder.Next().has_value());
  decoder.Feed("\xa9");
  EXPECT_EQ(decoder.Next(), (Key{0x82, 0}));
}

TEST(KeyDecoder, EndlessJunkAfterEscIsNotHeldForever) {
  std::string junk = "\x1b[";
  junk += std::string(100, '1');
  // No flush here: a flush would also release the junk from a decoder that held it without limit,
  // and the test would prove nothing. The 102 bytes give 101 keys, since Esc and '[' together
  // become one.
  const std::vector<Key> keys = DecodeAll(junk, true, false);
  // The sequence is given up as soon as it is longer than any key's: Alt+[,
  // then the digits as keys.
  ASSERT_EQ(keys.size(), 101u);
  EXPECT_EQ(keys.front(), (Key{0, 26}));
  EXPECT_EQ(keys.back(), (Key{'1', 0}));
}

}  // namespace
}  // namespace tarnveld
