#include "share/read_list.hpp"

#include <signal.h>

#include <ctime>

#include "share/connection.hpp"
#include "share/sentinel.hpp"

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

// Asks ROLE: false, with `*failure`, unless the server is the master.
bool IsMaster(Connection& connection, Deadline deadline, LinkFailure* failure) {
  const std::optional<Reply> reply = connection.Call({"ROLE"}, deadline, failure);
  return reply && MasterRole(*reply, failure);
}

}  // namespace

SharedListRead ReadSharedList(const ShareAddress& address, const ShareCredentials& credentials,
                              std::chrono::milliseconds timeout) {
  const SigpipeHeld held;
  SharedListRead read;
  LinkFailure failure;
  // One deadline for the whole read, however the server spreads it out.
  const Deadline deadline = std::chrono::steady_clock::now() + timeout;
  ShareAddress server = address;
  // Through Sentinels: the master they name, each asked within a share of
  // the timeout that leaves one for the master, and only once the server
  // says it is the master.
  if (address.through_sentinels()) {
    Endpoint master;
    if (!FindMaster(address.sentinels, address.master,
                    timeout / static_cast<int>(address.sentinels.size() + 1), &master, &failure)) {
      read.failure = failure;
      return read;
    }
    server = ShareAddress{master.host, master.port, address.name};
  }
  std::unique_ptr<Connection> connection = Open(server, credentials, deadline, &failure);
  if (connection && address.through_sentinels() && !IsMaster(*connection, deadline, &failure)) {
    connection.reset();
  }
  if (!connection ||
      !ReadLog(*connection, LogKey(address.name), deadline, &read.items, &read.invalid, &failure)) {
    read.items.clear();
    read.invalid = 0;
    read.failure = failure;
  }
  return read;
}

}  // namespace tarnveld::share
