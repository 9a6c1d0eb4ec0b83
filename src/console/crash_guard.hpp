// The crash guard: a program that dies of a crash signal must not leave the
// operator's terminal in raw mode on the alternate screen.
//
// While a CrashGuard lives, SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT run a
// handler that puts the terminal's modes back, writes kResetText and then
// dies of the same signal, as it would have without the guard (a core dump
// where those are enabled). The handler runs on a signal stack of its own,
// so a stack overflow is caught too. It touches nothing but the guard's own
// copy of what it needs, read through a lock-free atomic pointer.
//
// REQUIRES: at most one guard at a time; one thread.

#ifndef TARNVELD_CONSOLE_CRASH_GUARD_HPP_
#define TARNVELD_CONSOLE_CRASH_GUARD_HPP_

#include <signal.h>
#include <termios.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

namespace tarnveld {

class CrashGuard {
 public:
  static constexpr std::array kSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

  // Attributes off, cursor shown, alternate screen left, a line end.
  static constexpr std::string_view kResetText = "\033[0m\033[?25h\033[?1049l\r\n";

  // The size of the handler's own stack: ample for what it does.
  static constexpr std::size_t kStackSize = 64 * 1024;

  // Installs the handlers and the signal stack. On a crash the handler sets
  // `*modes`, if given, on `terminal_fd`, and writes kResetText to
  // `output_fd`.
  CrashGuard(int terminal_fd, const struct termios* modes, int output_fd);

  // Puts back the handlers and the signal stack that were there before.
  ~CrashGuard();

  CrashGuard(const CrashGuard&) = delete;
  CrashGuard& operator=(const CrashGuard&) = delete;

  // What the handler needs, fixed before the handlers are installed.
  struct State {
    int terminal_fd;
    bool have_modes;
    struct termios modes;
    int output_fd;
  };

 private:
  std::unique_ptr<State> state_;
  std::unique_ptr<char[]> stack_;
  stack_t old_stack_{};
  std::array<struct sigaction, kSignals.size()> old_actions_{};
};

}  // namespace tarnveld

#endif  // TARNVELD_CONSOLE_CRASH_GUARD_HPP_
