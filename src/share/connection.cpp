/*
 * Carries Redis commands and replies over one non-blocking socket. Commands collect in hiredis's
 * output buffer, even while the connection is still being made, and are written once it stands;
 * what recv() brings goes into reader_, from which replies are taken. Next ties the two directions
 * together: it flushes first, then alternates between taking a reply and waiting for more bytes.
 * connecting_ holds writes back, writing_ says output is left, and failed_ stops the reading of
 * replies for good once the reader has failed.
 */
#include "share/connection.hpp"

#include <hiredis.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "share/hiredis_compat.hpp"

namespace tarnveld::share {

namespace {

using Kind = LinkFailure::Kind;
using std::chrono::steady_clock;

// What one read takes from the socket.
constexpr std::size_t kReadChunk = 16384;

// For poll(): rounded up, so that a wait never ends before the deadline.
int MillisecondsUntil(Deadline deadline) {
  // With 0.2 ms left this gives 1, not 0, which would make callers spin until the deadline. A
  // deadline already past gives 0, so that poll() only looks.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 60'000 ? 60'000 : static_cast<int>(left.count());
}

}  // namespace

std::unique_ptr<Connection> Connection::Start(const ShareAddress& address, LinkFailure* failure) {
  redisContext* context = redisConnectNonBlock(address.host.c_str(), address.port);
  // Null means that not even the context could be allocated. Other failures come back in a context
  // with `err` set, which has to be freed here.
  if (context == nullptr) {
    *failure = LinkFailure{Kind::kSystemError, "out of memory"};
    return nullptr;
  }
  if (context->err != 0) {
    // Before connecting, hiredis reports the resolver's failure as "other"
    // (a numeric address never gets there) and a socket's as an I/O error.
    *failure = LinkFailure{context->err == REDIS_ERR_IO ? Kind::kUnreachable : Kind::kSystemError,
                           Printable(context->errstr)};
    // The failure's text is read from errstr, which lives inside the context, so the free must
    // come after it.
    redisFree(context);
    return nullptr;
  }
  // The constructor is private, so std::make_unique cannot be used.
  return std::unique_ptr<Connection>(new Connection(context));
}

// The connection owns the context, and freeing it closes the socket too. This is why copying is
// deleted.
Connection::~Connection() { redisFree(context_); }

int Connection::fd() const { return context_->fd; }

LinkFailure Connection::ContextFailure() const {
  if (context_->err == REDIS_ERR_OOM) return LinkFailure{Kind::kSystemError, "out of memory"};
  return LinkFailure{Kind::kLinkLost, Printable(context_->errstr)};
}

// Any event ends the wait, POLLERR and POLLHUP included; the read or write that follows reports
// the error. After a signal the time left is worked out anew, so interruptions do not push the
// deadline back.
bool Connection::Wait(short events, Deadline deadline, LinkFailure* failure) {
  pollfd p{context_->fd, events, 0};
  for (;;) {
    const int n = poll(&p, 1, MillisecondsUntil(deadline));
    if (n > 0) return true;
    if (n == 0) {
      *failure = LinkFailure{Kind::kNoAnswer, {}};
      return false;
    }
    if (errno != EINTR) {
      *failure = LinkFailure{Kind::kSystemError, Printable(std::strerror(errno))};
      return false;
    }
  }
}

Connection::Progress Connection::FinishConnecting(Deadline deadline, LinkFailure* failure) {
  if (!connecting_) return Progress::kDone;
  pollfd p{context_->fd, POLLOUT, 0};
  const int n = poll(&p, 1, MillisecondsUntil(deadline));
  if (n == 0 || (n < 0 && errno == EINTR)) return Progress::kPending;
  if (n < 0) {
    *failure = LinkFailure{Kind::kSystemError, Printable(std::strerror(errno))};
    return Progress::kFailed;
  }
  int error = 0;
  socklen_t size = sizeof error;
  // A writable socket only means that the attempt is over. SO_ERROR holds how it ended: 0 when
  // connected, otherwise an errno such as ECONNREFUSED.
  if (getsockopt(context_->fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
  if (error != 0) {
    *failure = LinkFailure{Kind::kUnreachable, Printable(std::strerror(error))};
    return Progress::kFailed;
  }
  connecting_ = false;
  return Progress::kDone;
}

bool Connection::WaitConnected(Deadline deadline, LinkFailure* failure) {
  // kPending can come before the deadline, after a signal or the 60-second limit on one poll(), so
  // the clock decides when time is up. With 90 seconds to go, the first poll() may give up at 60
  // and the second waits the other 30. A deadline already past still gets one look.
  while (connecting_) {
    if (FinishConnecting(deadline, failure) == Progress::kFailed) return false;
    if (connecting_ && steady_clock::now() >= deadline) {
      *failure = LinkFailure{Kind::kUnreachable, "no connection in time"};
      return false;
    }
  }
  return true;
}

void Connection::KeepAlive() { redisEnableKeepAlive(context_); }

bool Connection::ClosedWhileIdle() const {
  if (connecting_) return false;
  pollfd p{context_->fd, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  char byte;
  // MSG_PEEK leaves the byte in the socket for ReadSome. Zero bytes means an orderly close; errors
  // that only mean "nothing now" or "interrupted" do not count as closed.
  const ssize_t n = recv(context_->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void Connection::Append(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  for (const std::string& arg : args) {
    // Lengths go along with the pointers so that arguments holding zero bytes arrive whole. The
    // pointers reach into `args`, which must live until hiredis has formatted the command.
    argv.push_back(arg.data());
    lengths.push_back(arg.size());
  }
  // Fails only for want of memory, which the next write reports.
  redisAppendCommandArgv(context_, static_cast<int>(args.size()), argv.data(), lengths.data());
  writing_ = true;
}

bool Connection::WriteSome(LinkFailure* failure) {
  // True does not mean written: while connecting, the commands stay queued and writing_ stays set.
  if (connecting_ || !writing_) return true;
  int done = 0;
  if (redisBufferWrite(context_, &done) != REDIS_OK) {
    *failure = ContextFailure();
    return false;
  }
  writing_ = done == 0;
  return true;
}

bool Connection::Flush(Deadline deadline, LinkFailure* failure) {
  if (!WaitConnected(deadline, failure)) return false;
  for (;;) {
    if (!WriteSome(failure)) return false;
    if (!writing_) return true;
    if (!Wait(POLLOUT, deadline, failure)) return false;
  }
}

// One read of what has come, into the reader.
bool Connection::ReadSome(LinkFailure* failure) {
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t n = recv(context_->fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      reader_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      return true;
    }
    if (n == 0) {
      *failure = LinkFailure{Kind::kLinkLost, "the server closed the connection"};
      return false;
    }
    if (errno == EINTR) continue;
    // Nothing to read after all is no failure; Next simply waits again.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    *failure = LinkFailure{Kind::kLinkLost, Printable(std::strerror(errno))};
    return false;
  }
}

// Nothing returned means either that more bytes are needed or that the reader failed; failed_
// tells the two apart. Once it is set, `*failure` is no longer written.
std::optional<Reply> Connection::Take(LinkFailure* failure) {
  if (failed_) return std::nullopt;
  Reply reply;
  switch (reader_.Next(&reply, failure)) {
    case ReplyReader::Status::kReply:
      return reply;
    case ReplyReader::Status::kMore:
      return std::nullopt;
    case ReplyReader::Status::kFailed:
      failed_ = true;
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Reply> Connection::Next(Deadline deadline, LinkFailure* failure) {
  if (!Flush(deadline, failure)) return std::nullopt;
  for (;;) {
    // The reader is asked before the socket, since one read may bring several replies. If two
    // arrived together, waiting first for the second could last until the deadline with the reply
    // already here.
    if (std::optional<Reply> reply = Take(failure)) return reply;
    if (failed_) return std::nullopt;
    if (!Wait(POLLIN, deadline, failure) || !ReadSome(failure)) return std::nullopt;
  }
}

std::optional<Reply> Connection::Call(const std::vector<std::string>& args, Deadline deadline,
                                      LinkFailure* failure) {
  Append(args);
  return Next(deadline, failure);
}

bool Connection::ReadArrived(std::vector<Reply>& replies, LinkFailure* failure) {
  if (failed_ || !ReadSome(failure)) return false;
  failed_ = !reader_.TakeAll(replies, failure);
  return !failed_;
}

}  // namespace tarnveld::share
