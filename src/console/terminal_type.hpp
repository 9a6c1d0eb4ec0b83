// Whether a terminal type can show the program's screen, asked of terminfo
// before curses starts, so that a refusal leaves the terminal untouched.

#ifndef TARNVELD_CONSOLE_TERMINAL_TYPE_HPP_
#define TARNVELD_CONSOLE_TERMINAL_TYPE_HPP_

#include <string>

namespace tarnveld {

// Empty when terminfo knows `term` and it can place the cursor; otherwise
// one line saying why it cannot be used ("dumb" cannot place the cursor, so
// the screen would stay blank). Reads the window size through `fd`; writes
// nothing.
std::string TerminalTypeProblem(const std::string& term, int fd);

}  // namespace tarnveld

#endif  // TARNVELD_CONSOLE_TERMINAL_TYPE_HPP_
