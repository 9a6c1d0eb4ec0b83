// The text console: the operations the dialogue and the list code print,
// read keys and beep through, over an in-memory Screen, a Device and a Clock.
//
// The console keeps one cursor and one colour set for the whole run; every
// character takes the colours current when it is written. Output is
// gathered in the Screen and reaches the device whenever the program waits
// (for a key, through a pause) and whenever Show() is called.

#ifndef TARNVELD_CONSOLE_CONSOLE_HPP_
#define TARNVELD_CONSOLE_CONSOLE_HPP_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "console/device.hpp"
#include "console/screen.hpp"

namespace tarnveld {

class Console {
 public:
  // The screen starts clear, 7 on 0, border 0, cursor at 1,1.
  Console(Device& device, Clock& clock);

  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // REQUIRES: 0 <= fg <= 31, 0 <= bg <= 7, 0 <= border <= 15.
  void SetForeground(int fg);
  void SetColours(int fg, int bg, int border);

  // 25 blank rows in the current colours; cursor to 1,1.
  void ClearScreen();

  // REQUIRES: 1 <= row <= 25, 1 <= column <= 80. Writes nothing.
  void MoveTo(int row, int column);
  int Row() const { return screen_.row; }
  int Column() const { return screen_.column; }

  // Prints by the Screen's rules; each code 7 sounds the bell.
  void Print(std::string_view text);
  // Print(text), then a line end.
  void PrintLine(std::string_view text = {});
  // Writes every code of `text` at the cursor as a character, acting on
  // none of them (a list's keys may hold any byte), and wraps after column
  // 80 as printing does.
  void Write(std::string_view text);
  // A blank or "-", the digits, one blank, then a line end: " 1501 ".
  void PrintIntegerLine(int value);

  // The speaker beep: the device's bell.
  void Beep();

  // The next key, waiting for one; shows the screen first. One character
  // for an ordinary key, or code 0 and the scan code for an extended key.
  std::string WaitKey();

  // Something else that waiting for a key attends to. While one is set,
  // WaitKey() also waits on what `watch` returns, and whenever that is
  // ready calls `woken`, shows the screen and waits on. `woken` may print:
  // the cursor and the colours are put back after it. Pauses attend to
  // nothing but their time. An empty Watcher ends it.
  struct Watcher {
    std::function<WaitFor()> watch;
    std::function<void()> woken;
  };
  void SetWatcher(Watcher watcher) { watcher_ = std::move(watcher); }

  // Shows the screen, then waits `duration` on the clock.
  void Pause(std::chrono::milliseconds duration);

  // Makes the device show the screen as it stands.
  void Show();

  // The end of the run: a line end, and the screen shown as it is left.
  void EndRun();

  const Screen& screen() const { return screen_; }

  // The two ways to sound the bell, counted apart because callers choose
  // between them on purpose: Beep() and printing the bell character.
  int beeps() const { return beeps_; }
  int bell_characters() const { return bell_characters_; }

 private:
  static std::string KeyText(const Key& key);

  Device& device_;
  Clock& clock_;
  Screen screen_;
  Watcher watcher_;
  int beeps_ = 0;
  int bell_characters_ = 0;
};

// Notes the cursor and the colours, and puts them back when it goes: around
// whatever draws elsewhere on the screen while the operator types (the
// watcher's work, row 24, the --partial rows), so that the entry field goes
// on as if nothing was drawn.
class KeepCursor {
 public:
  explicit KeepCursor(Console& console);
  ~KeepCursor();
  KeepCursor(const KeepCursor&) = delete;
  KeepCursor& operator=(const KeepCursor&) = delete;

 private:
  Console& console_;
  const int row_, column_, fg_, bg_, border_;
};

}  // namespace tarnveld

#endif  // TARNVELD_CONSOLE_CONSOLE_HPP_
