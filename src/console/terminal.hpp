// The terminal device: the console's screen, keys, bell and pauses on a real
// terminal, through ncursesw.
//
// Open() puts the terminal into raw mode (every control key is an ordinary
// key: Ctrl-S, Ctrl-Q, Ctrl-Z and Ctrl-\ act on nothing) and Restore(), run
// by the destructor too, brings it back; both are safe to call twice. A
// crash signal brings it back as well, even on a stack overflow (see
// crash_guard.hpp). The screen is centred in a larger window with the
// border colour around it; a window smaller than 80x24 shows a notice
// instead, and the screen comes back whole when it grows. Waiting for a key or through a pause
// blocks in the kernel. SIGINT arrives as key code 3; SIGTERM and SIGHUP, and a terminal that goes
// away, make WaitKey and Pause throw RunInterrupted.

#ifndef TARNVELD_CONSOLE_TERMINAL_HPP_
#define TARNVELD_CONSOLE_TERMINAL_HPP_

#include <memory>
#include <string>

#include "console/device.hpp"

namespace tarnveld {

class Terminal final : public Device, public Clock {
 public:
  // The terminal on standard input and output, set up for the run; nullptr
  // with `*error` saying why when there is no usable terminal: not a
  // terminal, TERM unset or unknown, or a type that cannot place the cursor.
  // A refusal leaves the terminal untouched.
  static std::unique_ptr<Terminal> Open(std::string* error);

  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Gives the terminal back as it was found. Idempotent.
  void Restore();

  void Show(const Screen& screen) override;
  Key WaitKey() override;
  // Waits on the other descriptor in the same poll() as the keyboard and
  // the signals.
  std::optional<Key> WaitKeyOr(const WaitFor& other) override;
  void Bell() override;
  void Pause(std::chrono::milliseconds duration) override;

 private:
  struct Impl;
  explicit Terminal(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnveld

#endif  // TARNVELD_CONSOLE_TERMINAL_HPP_
