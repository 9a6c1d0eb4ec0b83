#include "share/connection.hpp"

#include <hiredis.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "share/hiredis_compat.hpp"
#include "share/host_lookup.hpp"

namespace tarnveld::share {

namespace {

using Kind = LinkFailure::Kind;
using std::chrono::steady_clock;

// Replies are read straight into Reply values (hiredis's own objects are
// never made), and an array longer than any reply of the shared list could
// be is refused as if memory had run out. An array's elements are made as
// they arrive, not when it is announced: a server cannot make the program
// allocate more than it sends.
constexpr int kMaxElements = 1 << 20;

// Where the reply of `task` goes: a new whole reply, or the next element of
// its array. Nothing when memory runs out. hiredis makes the elements in
// order, each whole before the next, so that an element that moves as its
// array grows is one it no longer holds.
Reply* Place(const redisReadTask* task) {
  if (task->parent == nullptr) return new (std::nothrow) Reply;
  std::vector<Reply>& elements = static_cast<Reply*>(task->parent->obj)->elements;
  const auto index = static_cast<std::size_t>(task->idx);
  try {
    if (elements.size() <= index) elements.resize(index + 1);
  } catch (...) {  // nothing may cross hiredis's C
    return nullptr;
  }
  return &elements[index];
}

void* CreateString(const redisReadTask* task, char* text, std::size_t length) {
  try {
    Reply* reply = Place(task);
    if (reply == nullptr) return nullptr;
    reply->type = task->type == REDIS_REPLY_ERROR    ? Reply::Type::kError
                  : task->type == REDIS_REPLY_STATUS ? Reply::Type::kStatus
                                                     : Reply::Type::kString;
    reply->text.assign(text, length);
    return reply;
  } catch (...) {  // nothing may cross hiredis's C
    return nullptr;
  }
}

void* CreateArray(const redisReadTask* task, long long elements) {
  if (elements < 0 || elements > kMaxElements) return nullptr;
  try {
    Reply* reply = Place(task);
    if (reply == nullptr) return nullptr;
    reply->type = Reply::Type::kArray;
    return reply;
  } catch (...) {
    return nullptr;
  }
}

void* CreateInteger(const redisReadTask* task, long long value) {
  Reply* reply = Place(task);
  if (reply != nullptr) {
    reply->type = Reply::Type::kInteger;
    reply->integer = value;
  }
  return reply;
}

void* CreateNil(const redisReadTask* task) {
  Reply* reply = Place(task);
  if (reply != nullptr) reply->type = Reply::Type::kNil;
  return reply;
}

// Only ever called for a whole reply: its elements are inside it.
void FreeReply(void* reply) { delete static_cast<Reply*>(reply); }

// hiredis takes the table by a pointer to non-const; it never writes it.
const redisReplyObjectFunctions kReplyFunctions =
    hiredis_compat::ReplyTable<CreateString, CreateArray, CreateInteger, CreateNil,
                               FreeReply>::kTable;
redisReplyObjectFunctions* ReplyFunctions() {
  return const_cast<redisReplyObjectFunctions*>(&kReplyFunctions);
}

// A whole reply from the reader, now the caller's.
Reply TakeReply(void* raw) {
  const std::unique_ptr<Reply> reply(static_cast<Reply*>(raw));
  return std::move(*reply);
}

// For poll(): rounded up, so that a wait never ends before the deadline.
int MillisecondsUntil(Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 60'000 ? 60'000 : static_cast<int>(left.count());
}

}  // namespace

std::vector<Reply> ParseReplies(std::string_view bytes, bool* protocol_error) {
  std::vector<Reply> replies;
  *protocol_error = false;
  redisReader* reader = redisReaderCreateWithFunctions(ReplyFunctions());
  if (reader == nullptr) return replies;
  if (redisReaderFeed(reader, bytes.data(), bytes.size()) != REDIS_OK) {
    *protocol_error = true;
  } else {
    for (;;) {
      void* raw = nullptr;
      if (redisReaderGetReply(reader, &raw) != REDIS_OK) {
        *protocol_error = true;
        break;
      }
      if (raw == nullptr) break;
      replies.push_back(TakeReply(raw));
    }
  }
  redisReaderFree(reader);
  return replies;
}

std::unique_ptr<Connection> Connection::Start(const ShareAddress& address, LinkFailure* failure) {
  redisContext* context = redisConnectNonBlock(address.host.c_str(), address.port);
  if (context == nullptr) {
    *failure = LinkFailure{Kind::kUnreachable, "out of memory"};
    return nullptr;
  }
  if (context->err != 0) {
    // Before connecting, hiredis reports only the resolver's failure as
    // "other"; a socket's is an I/O error.
    *failure =
        LinkFailure{context->err == REDIS_ERR_OTHER ? Kind::kUnknownHost : Kind::kUnreachable,
                    Printable(context->errstr)};
    redisFree(context);
    return nullptr;
  }
  context->reader->fn = ReplyFunctions();
  return std::unique_ptr<Connection>(new Connection(context));
}

Connection::~Connection() { redisFree(context_); }

int Connection::fd() const { return context_->fd; }

LinkFailure Connection::ContextFailure() const {
  const std::string said = Printable(context_->errstr);
  switch (context_->err) {
    case REDIS_ERR_PROTOCOL:
      return LinkFailure{Kind::kNotRedis, said};
    case REDIS_ERR_EOF:
      return LinkFailure{Kind::kLinkLost, "the server closed the connection"};
    default:
      return LinkFailure{Kind::kLinkLost, said};
  }
}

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
      *failure = LinkFailure{Kind::kLinkLost, Printable(std::strerror(errno))};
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
    *failure = LinkFailure{Kind::kUnreachable, Printable(std::strerror(errno))};
    return Progress::kFailed;
  }
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(context_->fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
  if (error != 0) {
    *failure = LinkFailure{Kind::kUnreachable, Printable(std::strerror(error))};
    return Progress::kFailed;
  }
  connecting_ = false;
  return Progress::kDone;
}

void Connection::KeepAlive() { redisEnableKeepAlive(context_); }

void Connection::Append(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  for (const std::string& arg : args) {
    argv.push_back(arg.data());
    lengths.push_back(arg.size());
  }
  // Fails only for want of memory, which the next write reports.
  redisAppendCommandArgv(context_, static_cast<int>(args.size()), argv.data(), lengths.data());
  writing_ = true;
}

bool Connection::WriteSome(LinkFailure* failure) {
  if (connecting_ || !writing_) return true;
  int done = 0;
  if (redisBufferWrite(context_, &done) != REDIS_OK) {
    *failure = ContextFailure();
    return false;
  }
  writing_ = done == 0;
  return true;
}

bool Connection::Connected(Deadline deadline, LinkFailure* failure) {
  while (connecting_) {
    if (FinishConnecting(deadline, failure) == Progress::kFailed) return false;
    if (connecting_ && steady_clock::now() >= deadline) {
      *failure = LinkFailure{Kind::kUnreachable, "no connection in time"};
      return false;
    }
  }
  return true;
}

bool Connection::Flush(Deadline deadline, LinkFailure* failure) {
  if (!Connected(deadline, failure)) return false;
  for (;;) {
    int done = 0;
    if (redisBufferWrite(context_, &done) != REDIS_OK) {
      *failure = ContextFailure();
      return false;
    }
    if (done) {
      writing_ = false;
      return true;
    }
    if (!Wait(POLLOUT, deadline, failure)) return false;
  }
}

std::optional<Reply> Connection::Take(LinkFailure* failure) {
  void* raw = nullptr;
  if (redisGetReplyFromReader(context_, &raw) != REDIS_OK) {
    *failure = ContextFailure();
    return std::nullopt;
  }
  if (raw == nullptr) return std::nullopt;
  return TakeReply(raw);
}

std::optional<Reply> Connection::Next(Deadline deadline, LinkFailure* failure) {
  if (!Flush(deadline, failure)) return std::nullopt;
  for (;;) {
    if (std::optional<Reply> reply = Take(failure)) return reply;
    if (context_->err != 0) return std::nullopt;
    if (!Wait(POLLIN, deadline, failure)) return std::nullopt;
    if (redisBufferRead(context_) != REDIS_OK) {
      *failure = ContextFailure();
      return std::nullopt;
    }
  }
}

std::optional<Reply> Connection::Call(const std::vector<std::string>& args, Deadline deadline,
                                      LinkFailure* failure) {
  Append(args);
  return Next(deadline, failure);
}

bool Connection::ReadArrived(std::vector<Reply>& replies, LinkFailure* failure) {
  if (redisBufferRead(context_) != REDIS_OK) {
    *failure = ContextFailure();
    return false;
  }
  while (std::optional<Reply> reply = Take(failure)) replies.push_back(std::move(*reply));
  return context_->err == 0;
}

bool LogIn(Connection& connection, const ShareCredentials& credentials, Deadline deadline,
           LinkFailure* failure) {
  if (!credentials.has_password()) return true;
  std::vector<std::string> args{"AUTH"};
  if (!credentials.user.empty()) args.push_back(credentials.user);
  args.push_back(credentials.password);
  const std::optional<Reply> reply = connection.Call(args, deadline, failure);
  if (!reply) return false;
  if (reply->type == Reply::Type::kError) {
    *failure = FailureFromError(reply->text);
    return false;
  }
  if (reply->type != Reply::Type::kStatus || reply->text != "OK") {
    *failure = LinkFailure{Kind::kBadReply, "AUTH"};
    return false;
  }
  return true;
}

std::unique_ptr<Connection> Open(const ShareAddress& address, const ShareCredentials& credentials,
                                 std::chrono::milliseconds timeout, LinkFailure* failure) {
  // The resolver's own wait may be far longer than `timeout`.
  ShareAddress numeric = address;
  if (!LookUpBy(address.host, steady_clock::now() + timeout, &numeric.host, failure)) {
    return nullptr;
  }
  std::unique_ptr<Connection> connection = Connection::Start(numeric, failure);
  if (!connection) return nullptr;
  if (!connection->Connected(steady_clock::now() + timeout, failure)) return nullptr;
  if (!LogIn(*connection, credentials, steady_clock::now() + timeout, failure)) return nullptr;
  return connection;
}

bool ReadLog(Connection& connection, const std::string& log_key, std::chrono::milliseconds timeout,
             LogBatch* log, LinkFailure* failure) {
  std::string start = "-";
  std::string after;  // the last item's id read so far
  std::size_t items_read = 0;
  for (;;) {
    const std::optional<Reply> reply =
        connection.Call({"XRANGE", log_key, start, "+", "COUNT", std::to_string(kLogBatch)},
                        steady_clock::now() + timeout, failure);
    if (!reply) return false;
    if (reply->type == Reply::Type::kError) {
      *failure = FailureFromError(reply->text);
      return false;
    }
    std::optional<LogBatch> batch = ParseLogRange(*reply);
    items_read += reply->elements.size();
    if (!batch || !RangeMovesOn(*reply, after) || items_read > kMaxLogItems) {
      *failure = LinkFailure{Kind::kBadReply, "XRANGE"};
      return false;
    }
    for (LogItem& item : batch->items) log->items.push_back(std::move(item));
    for (std::string& id : batch->invalid_ids) log->invalid_ids.push_back(std::move(id));
    if (!batch->last_id.empty()) log->last_id = after = batch->last_id;
    if (reply->elements.size() < static_cast<std::size_t>(kLogBatch)) return true;
    // An exclusive start: the batch after the last item seen.
    start = "(" + batch->last_id;
  }
}

}  // namespace tarnveld::share
