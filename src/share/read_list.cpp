#include "share/read_list.hpp"

#include <signal.h>

#include <ctime>

#include "share/connection.hpp"

namespace tarnveld::share {

namespace {

// hiredis writes to the socket with write(): a server that closes the link
// in the middle would raise SIGPIPE and end a program that, unlike
// tarnveld's dialogue, keeps its default action (tarnveld-list). Blocked
// while the list is read; one raised meanwhile is taken, not delivered.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
  }
  ~SigpipeHeld() {
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      const timespec now{0, 0};
      sigtimedwait(&pipe_, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_;
  sigset_t before_;
  bool was_pending_ = false;
};

}  // namespace

SharedListRead ReadSharedList(const ShareAddress& address, const ShareCredentials& credentials,
                              std::chrono::milliseconds timeout) {
  const SigpipeHeld held;
  SharedListRead read;
  LinkFailure failure;
  // One deadline for the whole read, however the server spreads it out.
  const Deadline deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_ptr<Connection> connection = Open(address, credentials, deadline, &failure);
  if (!connection ||
      !ReadLog(*connection, LogKey(address.name), deadline, &read.items, &read.invalid, &failure)) {
    read.items.clear();
    read.invalid = 0;
    read.failure = failure;
  }
  return read;
}

}  // namespace tarnveld::share
