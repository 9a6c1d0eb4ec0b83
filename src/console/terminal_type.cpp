#include "console/terminal_type.hpp"

// <term.h> defines a macro for every capability (columns, lines, bell...),
// so it stays in this file of its own.
#include <curses.h>
#include <term.h>

namespace tarnveld {

std::string TerminalTypeProblem(const std::string& term, int fd) {
  int status = 0;
  if (setupterm(term.c_str(), fd, &status) != OK) {
    return "cannot use terminal type '" + term + "'";
  }
  // tigetstr answers (char*)-1 for a name that is not a string capability.
  const char* cup = tigetstr("cup");
  const bool places_cursor = cup != nullptr && cup != reinterpret_cast<char*>(-1);
  // curses sets the terminal up afresh; this one only answered the question.
  del_curterm(cur_term);
  if (!places_cursor) {
    return "terminal type '" + term + "' cannot place the cursor, so it cannot show the screen";
  }
  return {};
}

}  // namespace tarnveld
