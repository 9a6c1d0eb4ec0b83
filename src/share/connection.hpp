// One connection to the Redis server, through hiredis, that never blocks
// for longer than its caller allows: the socket is non-blocking, and every
// wait for it is a poll() with a deadline. Only src/share/ uses it.
//
// A command is queued with Append() and its reply taken with Next(); replies
// come in the order the commands were queued, so commands may be pipelined.
// Once a call has failed the connection is of no further use.

#ifndef TARNVELD_SHARE_CONNECTION_HPP_
#define TARNVELD_SHARE_CONNECTION_HPP_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "share/contract.hpp"
#include "share/failure.hpp"
#include "share/reply.hpp"

struct redisContext;

namespace tarnveld::share {

using Deadline = std::chrono::steady_clock::time_point;

class Connection {
 public:
  // Starts connecting without waiting for the connection to be made. Only a
  // host name that does not resolve, or a connection refused at once, fails
  // here. A name is resolved by the system's resolver, which may wait for
  // many seconds: a caller that must not wait gives an address
  // (host_lookup.hpp).
  static std::unique_ptr<Connection> Start(const ShareAddress& address, LinkFailure* failure);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The socket, for a poll() that waits on other things too.
  int fd() const;

  // While the connection is being made: waits for it until `deadline`
  // (a deadline past only looks), and says whether it is made yet.
  enum class Progress { kDone, kPending, kFailed };
  Progress FinishConnecting(Deadline deadline, LinkFailure* failure);
  bool connecting() const { return connecting_; }
  // Waits until the connection is made; not made by `deadline` is a failure.
  bool Connected(Deadline deadline, LinkFailure* failure);

  // TCP keepalive on the socket, so that a server whose machine went away
  // without a word is noticed within about half a minute by a connection
  // that only waits.
  void KeepAlive();

  // Queues a command of these arguments (binary-safe).
  void Append(const std::vector<std::string>& args);

  // Writes what is queued, waiting until `deadline` for room.
  bool Send(Deadline deadline, LinkFailure* failure) { return Flush(deadline, failure); }
  // Writes what of it the socket takes now, without waiting; `writing()`
  // says whether some is left.
  bool WriteSome(LinkFailure* failure);
  bool writing() const { return writing_; }

  // Writes what is queued and returns the next reply, waiting until
  // `deadline`. An error reply is a reply; a protocol error, a closed or
  // failed connection or the deadline is a failure.
  std::optional<Reply> Next(Deadline deadline, LinkFailure* failure);

  // Append, then Next.
  std::optional<Reply> Call(const std::vector<std::string>& args, Deadline deadline,
                            LinkFailure* failure);

  // After poll() found the socket readable: reads what has come and adds
  // every complete reply to `replies`. False on a failure.
  bool ReadArrived(std::vector<Reply>& replies, LinkFailure* failure);

 private:
  explicit Connection(redisContext* context) : context_(context) {}
  bool Wait(short events, Deadline deadline, LinkFailure* failure);
  bool Flush(Deadline deadline, LinkFailure* failure);
  std::optional<Reply> Take(LinkFailure* failure);
  LinkFailure ContextFailure() const;

  redisContext* context_;
  bool connecting_ = true;
  bool writing_ = false;  // commands queued and not all written
};

// The replies complete in `bytes`, read as the connection reads them (the
// fuzz target's way in). `*protocol_error` is set when the bytes are not the
// Redis protocol; the replies before the error are returned.
std::vector<Reply> ParseReplies(std::string_view bytes, bool* protocol_error);

// A connection made and logged in (AUTH, when there is a password), each
// step within `timeout`, the host name's lookup too.
std::unique_ptr<Connection> Open(const ShareAddress& address, const ShareCredentials& credentials,
                                 std::chrono::milliseconds timeout, LinkFailure* failure);

// After the connection is made: AUTH, when there is a password.
bool LogIn(Connection& connection, const ShareCredentials& credentials, Deadline deadline,
           LinkFailure* failure);

// Reads the log `log_key` from the start, in batches (XRANGE ... COUNT),
// each batch's reply within `timeout`, into `log`.
bool ReadLog(Connection& connection, const std::string& log_key, std::chrono::milliseconds timeout,
             LogBatch* log, LinkFailure* failure);

}  // namespace tarnveld::share

#endif  // TARNVELD_SHARE_CONNECTION_HPP_
