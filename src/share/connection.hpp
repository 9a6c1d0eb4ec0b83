// One connection to the Redis server that never blocks for longer than its
// caller allows: the socket is non-blocking, and every wait for it is a
// poll() with a deadline. hiredis makes the connection and writes the
// commands; the replies are read by ReplyReader, within its bounds. Only
// src/share/ uses it.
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
#include "share/reply_reader.hpp"

struct redisContext;

namespace tarnveld::share {

using Deadline = std::chrono::steady_clock::time_point;

class Connection {
 public:
  // Starts connecting to a numeric address (host_lookup.hpp looks a name
  // up) without waiting for the connection to be made. Only a connection
  // refused at once, or a system that cannot make one, fails here.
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
  // Blocks until the connection is made; not made by `deadline` is a
  // failure.
  bool WaitConnected(Deadline deadline, LinkFailure* failure);

  // TCP keepalive on the socket, so that a server whose machine went away
  // without a word is noticed within about half a minute.
  void KeepAlive();

  // True when the server has closed the connection while it waited for no
  // reply (a server's `timeout` closes idle clients). Does not wait.
  bool ClosedWhileIdle() const;

  // Queues a command of these arguments (binary-safe).
  void Append(const std::vector<std::string>& args);

  // Writes what is queued, waiting until `deadline` for room.
  bool Flush(Deadline deadline, LinkFailure* failure);
  // Writes what of it the socket takes now, without waiting; `writing()`
  // says whether some is left.
  bool WriteSome(LinkFailure* failure);
  bool writing() const { return writing_; }

  // Writes what is queued and returns the next reply, waiting until
  // `deadline`. An error reply is a reply; bytes that are not the protocol,
  // a reply past ReplyReader's bounds, a closed or failed connection or
  // the deadline is a failure.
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
  bool ReadSome(LinkFailure* failure);
  std::optional<Reply> Take(LinkFailure* failure);
  LinkFailure ContextFailure() const;

  redisContext* context_;
  ReplyReader reader_;
  bool connecting_ = true;
  bool writing_ = false;  // commands queued and not all written
  bool failed_ = false;   // the replies can no longer be read
};

// The AUTH command for these credentials (user and password, or the
// password alone), and what its reply says: nothing once logged in.
std::vector<std::string> AuthArgs(const ShareCredentials& credentials);
std::optional<LinkFailure> AuthRefusal(const Reply& reply);

// A connection made and logged in (AUTH, when there is a password), the
// host name's lookup too, all by `deadline`.
std::unique_ptr<Connection> Open(const ShareAddress& address, const ShareCredentials& credentials,
                                 Deadline deadline, LinkFailure* failure);

// After the connection is made: AUTH, when there is a password.
bool LogIn(Connection& connection, const ShareCredentials& credentials, Deadline deadline,
           LinkFailure* failure);

// Reads the log `log_key` from the start (LogRead), every batch by
// `deadline`: its items into `items`, and how many were left out into
// `*invalid`.
bool ReadLog(Connection& connection, const std::string& log_key, Deadline deadline,
             std::vector<LogItem>* items, int* invalid, LinkFailure* failure);

}  // namespace tarnveld::share

#endif  // TARNVELD_SHARE_CONNECTION_HPP_
