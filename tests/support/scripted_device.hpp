// Stand-ins for the terminal in tests: a device that plays a script of keys
// and records what the program did, and a clock that only records pauses.

#ifndef TARNVELD_TESTS_SUPPORT_SCRIPTED_DEVICE_HPP_
#define TARNVELD_TESTS_SUPPORT_SCRIPTED_DEVICE_HPP_

#include <chrono>
#include <deque>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "console/device.hpp"
#include "console/screen.hpp"

namespace tarnveld::testing {

// Thrown by WaitKey when the script has run out, so that a dialogue under
// test ends instead of waiting for ever.
class ScriptEnded : public std::exception {
 public:
  const char* what() const noexcept override { return "the key script ran out"; }
};

// One event the program caused, in order.
struct Event {
  enum class Kind { kBell, kPause, kKeyRead };
  Kind kind;
  std::chrono::milliseconds pause{0};  // for kPause
  Screen screen;                       // the screen shown at that moment
};

class ScriptedDevice final : public Device, public Clock {
 public:
  // Queues ordinary keys, one per byte of `text`.
  void Type(std::string_view text);
  // Queues `text` and Enter.
  void Enter(std::string_view text);
  // Queues one key.
  void Press(Key key) { keys_.push_back(key); }
  // Queues an extended key: code 0 and `scan`.
  void PressExtended(std::uint8_t scan) { keys_.push_back(Key{0, scan}); }
  // At this point of the script, ends a wait for a key that watches
  // something else (WaitKeyOr) without a key, as if that were ready; a
  // plain WaitKey passes over it.
  void WakeOther() { wakes_.push_back(keys_read_ + keys_.size()); }
  // Makes WaitKey throw `RunInterrupted` once the script has run out
  // (instead of ScriptEnded).
  void InterruptAtEnd() { interrupt_at_end_ = true; }
  // Keeps every screen shown, not only the last (see shown_history()).
  void RecordEveryShow() { record_every_show_ = true; }

  void Show(const Screen& screen) override;
  Key WaitKey() override;
  std::optional<Key> WaitKeyOr(const WaitFor& other) override;
  void Bell() override;
  void Pause(std::chrono::milliseconds duration) override;

  int bells() const { return bells_; }
  int shows() const { return shows_; }
  const std::vector<Event>& events() const { return events_; }
  // The screen as last shown, and every pause in order.
  const Screen& shown() const { return shown_; }
  const std::vector<Screen>& shown_history() const { return shown_history_; }
  std::vector<std::chrono::milliseconds> pauses() const;
  std::size_t keys_left() const { return keys_.size(); }
  // Forgets the events so far.
  void ClearEvents() {
    events_.clear();
    bells_ = 0;
  }

 private:
  std::deque<Key> keys_;
  std::size_t keys_read_ = 0;
  std::deque<std::size_t> wakes_;  // each before the key of that number
  bool interrupt_at_end_ = false;
  bool record_every_show_ = false;
  std::vector<Screen> shown_history_;
  Screen shown_;
  int bells_ = 0;
  int shows_ = 0;
  std::vector<Event> events_;
};

}  // namespace tarnveld::testing

#endif  // TARNVELD_TESTS_SUPPORT_SCRIPTED_DEVICE_HPP_
