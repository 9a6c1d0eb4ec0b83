// Outside text made safe to show on a terminal: the one rule for every
// message, report and notice that repeats bytes the program did not write
// itself (a file name, an argument, an entry read from a file, a server's or
// the system's words).
//
// The printable ASCII characters (codes 32-126) stand as they are; every
// other byte is written as "\x" and two small hex digits. So no control
// character reaches the terminal: not C0 (0-31), not DEL (127), and not C1
// (0x80-0x9F), which an 8-bit terminal takes as CSI, OSC and the like.
// Options keep what a caller must keep, or escape more. Includes nothing of
// the project, so that every layer may use it.

#ifndef TARNVELD_TEXT_TERMINAL_SAFE_HPP_
#define TARNVELD_TEXT_TERMINAL_SAFE_HPP_

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnveld {

struct TerminalSafeOptions {
  // Keep each well-formed UTF-8 character from U+00A0 up as it stands: a
  // name the operator typed in their own language reads as typed. A C1
  // control written in UTF-8 (U+0080-U+009F), a stray or cut sequence and
  // an overlong one are escaped byte by byte.
  bool keep_utf8 = false;
  // The backslash as "\\", so that what is shown reads back as exactly the
  // bytes it stands for.
  bool escape_backslash = false;
  // At most this many bytes shown: the text is cut before the character or
  // escape that would go past it, never inside one.
  std::size_t limit = std::string::npos;
};

std::string TerminalSafe(std::string_view text, const TerminalSafeOptions& options = {});

}  // namespace tarnveld

#endif  // TARNVELD_TEXT_TERMINAL_SAFE_HPP_
