/*
 * Plays queued keys to a program and logs its key reads, bells and pauses, each with a copy of the
 * screen last shown. Nothing here sleeps: an empty queue throws, and a pause is only recorded. A
 * wake is a position in the script, compared with keys_read_.
 */
#include "support/scripted_device.hpp"

#include "console/key_codes.hpp"

namespace tarnveld::testing {

void ScriptedDevice::Type(std::string_view text) {
  for (char c : text) keys_.push_back(Key{static_cast<std::uint8_t>(c), 0});
}

void ScriptedDevice::Enter(std::string_view text) {
  Type(text);
  keys_.push_back(Key{kEnterCode, 0});
}

void ScriptedDevice::Show(const Screen& screen) {
  shown_ = screen;
  ++shows_;
  if (record_every_show_) shown_history_.push_back(screen);
}

Key ScriptedDevice::WaitKey() {
  // Logged before the queue is looked at, so a read that throws is among the events too.
  events_.push_back(Event{Event::Kind::kKeyRead, {}, shown_});
  if (keys_.empty()) {
    if (interrupt_at_end_) throw RunInterrupted();
    throw ScriptEnded();
  }
  const Key key = keys_.front();
  keys_.pop_front();
  ++keys_read_;
  while (!wakes_.empty() && wakes_.front() < keys_read_) wakes_.pop_front();
  return key;
}

std::optional<Key> ScriptedDevice::WaitKeyOr(const WaitFor&) {
  // After Type("ab") and WakeOther() the wake is 2: it ends the first WaitKeyOr after both keys,
  // once. A third key read by WaitKey makes keys_read_ 3 and drops it.
  if (!wakes_.empty() && wakes_.front() == keys_read_) {
    wakes_.pop_front();
    return std::nullopt;
  }
  return WaitKey();
}

void ScriptedDevice::Bell() {
  ++bells_;
  events_.push_back(Event{Event::Kind::kBell, {}, shown_});
}

void ScriptedDevice::Pause(std::chrono::milliseconds duration) {
  events_.push_back(Event{Event::Kind::kPause, duration, shown_});
}

std::vector<std::chrono::milliseconds> ScriptedDevice::pauses() const {
  std::vector<std::chrono::milliseconds> result;
  for (const Event& e : events_) {
    if (e.kind == Event::Kind::kPause) result.push_back(e.pause);
  }
  return result;
}

}  // namespace tarnveld::testing
