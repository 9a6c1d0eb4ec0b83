// Outside text made safe for a terminal: the one rule and its options.

#include "text/terminal_safe.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnveld {
namespace {

// Holds TerminalSafe to its rule in two ways. A table of chosen strings pins the exact output for
// the default options, kept UTF-8, an escaped backslash and a length limit. A sweep of all
// two-byte strings then checks, with and without kept UTF-8, that no control byte or stray high
// byte comes through. The table fixes how an escape is written; the sweep mostly asks only that
// the output be printable.
TEST(TerminalSafe, NoControlByteReachesTheTerminalWhateverTheOptions) {
  const TerminalSafeOptions plain{};
  const TerminalSafeOptions utf8{.keep_utf8 = true};
  const TerminalSafeOptions backslash{.escape_backslash = true};
  const struct {
    const char* what;
    // A std::string, not a pointer, so that a row can carry a zero byte; that row gives its length
    // of 3, since a bare literal would end at the zero.
    std::string text;
    TerminalSafeOptions options;
    // The limit counts bytes of output, and an escape such as \x1b takes four: with a limit of 5,
    // "A" and an escape fit exactly, but "AB" and one would need 6, so the escape is dropped
    // whole.
    std::string shown;
  } cases[] = {
      {"printable ASCII stands", " QX7ZRK-80-CW ~!", plain, " QX7ZRK-80-CW ~!"},
      {"C0 controls", "a\x1b]0;x\x07\n\t", plain, "a\\x1b]0;x\\x07\\x0a\\x09"},
      {"a zero byte", std::string("A\0B", 3), plain, "A\\x00B"},
      {"DEL", "\x7f", plain, "\\x7f"},
      {"C1 controls, raw", "\x80\x9b[2J\x9d\x9f", plain, "\\x80\\x9b[2J\\x9d\\x9f"},
      {"the rest of the high half", "\xa0\xc3\xa9\xff", plain, "\\xa0\\xc3\\xa9\\xff"},
      {"the backslash stands", "A\\B", plain, "A\\B"},
      {"the backslash escaped", "A\\B\x1b", backslash, "A\\\\B\\x1b"},
      {"UTF-8 kept", "\xc3\xa9t\xc3\x9c\xe2\x82\xac\xf0\x9f\x93\xbb", utf8,
       "\xc3\xa9t\xc3\x9c\xe2\x82\xac\xf0\x9f\x93\xbb"},
      {"C0 escaped beside UTF-8", "\xc3\xa9\x1b[2J", utf8, "\xc3\xa9\\x1b[2J"},
      {"raw C1 among UTF-8", "\x9b\xc3\xa9", utf8, "\\x9b\xc3\xa9"},
      {"C1 written in UTF-8", "\xc2\x9b\xc2\x85\xc2\xa0", utf8, "\\xc2\\x9b\\xc2\\x85\xc2\xa0"},
      {"a cut sequence", "\xe2\x82", utf8, "\\xe2\\x82"},
      {"a lead byte before ASCII",
       "\xc3"
       "A",
       utf8, "\\xc3A"},
      {"overlong forms", "\xc0\xaf\xe0\x80\xaf", utf8, "\\xc0\\xaf\\xe0\\x80\\xaf"},
      {"a surrogate", "\xed\xa0\x80", utf8, "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", utf8, "\\xf4\\x90\\x80\\x80"},
      {"cut at the limit", "ABCDEF", {.limit = 4}, "ABCD"},
      {"never inside an escape", "AB\x1b", {.limit = 5}, "AB"},
      {"an escape that fits", "A\x1b", {.limit = 5}, "A\\x1b"},
      {"never inside a character", "A\xe2\x82\xac", {.keep_utf8 = true, .limit = 3}, "A"},
      {"never inside a backslash's escape", "A\\", {.escape_backslash = true, .limit = 2}, "A"},
      {"empty", "", plain, ""},
  };
  for (const auto& c : cases) {
    // Names the row in a failure; EXPECT_EQ then lets the remaining rows run.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TerminalSafe(c.text, c.options), c.shown);
  }
}

// Every pair of bytes: without the option only printable ASCII comes out;
// with it, a pair's raw bytes come out only when they are one character of
// two bytes from U+00A0 to U+07FF, and all else is printable ASCII.
TEST(TerminalSafe, EveryPairOfBytesIsShownWithoutAControl) {
  const auto printable = [](const std::string& shown) {
    for (const char c : shown) {
      // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
      // unsigned, they fail the second.
      if (c < 32 || c > 126) return false;
    }
    return true;
  };
  for (int lead = 0; lead < 256; ++lead) {
    for (int next = 0; next < 256; ++next) {
      // The braces make a string of exactly these two bytes, zeros included.
      const std::string text{static_cast<char>(lead), static_cast<char>(next)};
      SCOPED_TRACE(::testing::Message() << lead << ' ' << next);
      ASSERT_TRUE(printable(TerminalSafe(text)));
      // C3 A9 is U+00E9 and counts; C2 9B is U+009B, a C1 control, and is ruled out by the last
      // condition.
      const bool one_character = lead >= 0xC2 && lead <= 0xDF && next >= 0x80 && next <= 0xBF &&
                                 !(lead == 0xC2 && next < 0xA0);
      const std::string shown = TerminalSafe(text, {.keep_utf8 = true});
      if (one_character) {
        ASSERT_EQ(shown, text);
      } else {
        ASSERT_TRUE(printable(shown)) << shown;
      }
    }
  }
}

}  // namespace
}  // namespace tarnveld
