// The seams under the console: the device that shows the screen, reads keys
// and rings the bell, and the clock that times the dialogue's pauses.
//
// The terminal implements both on a real terminal; tests put a scripted
// device and a clock that only records in their place.

#ifndef TARNVELD_CONSOLE_DEVICE_HPP_
#define TARNVELD_CONSOLE_DEVICE_HPP_

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>

#include "console/screen.hpp"
#include "wait_for.hpp"

namespace tarnveld {

// One key as the console hands it on: a character code 1-255, or code 0 and
// the PC scan code of an extended key (F1-F10 59-68, Home 71, Up 72, PgUp 73,
// Left 75, Right 77, End 79, Down 80, PgDn 81, Insert 82, Delete 83; Alt
// with a key as on the PC).
struct Key {
  std::uint8_t code = 0;
  std::uint8_t scan = 0;
  friend bool operator==(const Key&, const Key&) = default;
};

// Thrown by a device when the run must end at once without saving (the
// terminal hung up, or the program was told to terminate). It unwinds to
// main, which restores the terminal.
class RunInterrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "run interrupted"; }
};

class Device {
 public:
  virtual ~Device() = default;

  // Makes the device show `screen` as it stands. Cheap when little changed.
  virtual void Show(const Screen& screen) = 0;

  // The next key, blocking until there is one. May throw RunInterrupted.
  virtual Key WaitKey() = 0;

  // The next key, or nothing as soon as `other` is ready or its time has
  // come; a key already waiting comes first. A device that can watch
  // nothing else only waits for the key.
  virtual std::optional<Key> WaitKeyOr(const WaitFor& /*other*/) { return WaitKey(); }

  // Rings the bell once.
  virtual void Bell() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;

  // Waits `duration`; keys typed meanwhile stay queued. May throw
  // RunInterrupted.
  virtual void Pause(std::chrono::milliseconds duration) = 0;
};

}  // namespace tarnveld

#endif  // TARNVELD_CONSOLE_DEVICE_HPP_
