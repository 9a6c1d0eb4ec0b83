/*
 * Waits with poll on the link's descriptor and its own time, and services the link when either
 * comes, until the caller's condition, deadline or a signal ends it.
 */
#include "share/shared_list.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace tarnveld::share {

Served ServiceUntil(SharedList& link, const std::function<bool()>& done,
                    std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    // Asked before the deadline, so a condition met by the last Service() counts even when time
    // has run out.
    if (done()) return Served::kDone;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return Served::kTimedOut;
    const WaitFor wait = link.Watch();
    const Clock::time_point wake = wait.until ? std::min(*wait.until, deadline) : deadline;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    pollfd p{wait.fd, wait.events, 0};
    const int ready =
        poll(&p, wait.fd >= 0 ? 1 : 0, static_cast<int>(std::clamp<long long>(left, 0, 60'000)));
    if (ready < 0 && errno == EINTR) return Served::kInterrupted;
    // A wake at the 60 second cap or at `deadline` alone gives the link no work.
    if (ready > 0 || (wait.until && Clock::now() >= *wait.until)) link.Service();
  }
}

}  // namespace tarnveld::share
