// What a wait also ends for, besides what it waits on itself: a descriptor
// becoming ready for `events` (as poll() takes them), or the time `until`.
// Either may be absent. The link says what it needs in this form, and the
// console's wait for a key watches it; neither knows the other.

#ifndef TARNVELD_WAIT_FOR_HPP_
#define TARNVELD_WAIT_FOR_HPP_

#include <chrono>
#include <optional>

namespace tarnveld {

struct WaitFor {
  int fd = -1;
  short events = 0;
  std::optional<std::chrono::steady_clock::time_point> until;
  friend bool operator==(const WaitFor&, const WaitFor&) = default;
};

}  // namespace tarnveld

#endif  // TARNVELD_WAIT_FOR_HPP_
