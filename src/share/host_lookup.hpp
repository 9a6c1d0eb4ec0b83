// A host name looked up where it cannot hold the position: a child process
// runs the system's resolver (which may wait for a name server for many
// seconds) and writes the numeric address to a pipe, whose read end the
// caller's one wait watches. Only src/share/ uses it.
//
// Destroying a lookup ends it: a child still waiting is killed and reaped,
// and the pipe is closed, so nothing outlives it and the run's end is not
// delayed.

#ifndef TARNVELD_SHARE_HOST_LOOKUP_HPP_
#define TARNVELD_SHARE_HOST_LOOKUP_HPP_

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "share/failure.hpp"

namespace tarnveld::share {

// No answer from the resolver by then is a failure (kNoNameAnswer).
inline constexpr std::chrono::milliseconds kLookupTimeout{5000};

// True for an IPv4 or IPv6 address as digits: connecting to it looks
// nothing up.
bool IsNumericHost(std::string_view host);

class HostLookup {
 public:
  // Starts looking `host` up. Fails only when no process or pipe can be made.
  static std::unique_ptr<HostLookup> Begin(const std::string& host, LinkFailure* failure);
  ~HostLookup();
  HostLookup(const HostLookup&) = delete;
  HostLookup& operator=(const HostLookup&) = delete;

  // Readable when the answer has come.
  int fd() const { return fd_; }

  // Reads what has come, without waiting. kDone: `*address` is the numeric
  // address (an IPv4 one if the name has one).
  enum class Progress { kDone, kPending, kFailed };
  Progress Read(std::string* address, LinkFailure* failure);

 private:
  HostLookup(pid_t child, int fd) : child_(child), fd_(fd) {}
  void End();

  pid_t child_;
  int fd_;
  std::string answer_;  // what the child wrote so far
};

// Looks `host` up, waiting at most until `deadline`: for a program that may
// wait, but not for ever. A numeric host is its own answer.
bool LookUpBy(const std::string& host, std::chrono::steady_clock::time_point deadline,
              std::string* address, LinkFailure* failure);

}  // namespace tarnveld::share

#endif  // TARNVELD_SHARE_HOST_LOOKUP_HPP_
