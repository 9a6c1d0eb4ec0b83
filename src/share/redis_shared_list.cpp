#include "share/redis_shared_list.hpp"

#include <poll.h>

#include <algorithm>
#include <utility>

#include "dupelist/dupe_list.hpp"
#include "share/connection.hpp"
#include "share/reply.hpp"

namespace tarnveld::share {

namespace {

using Kind = LinkFailure::Kind;

constexpr std::size_t kShaLength = 40;

bool IsSha(const Reply& reply) {
  return reply.type == Reply::Type::kString && reply.text.size() == kShaLength &&
         std::all_of(reply.text.begin(), reply.text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool IsNoScript(const Reply& reply) {
  return reply.type == Reply::Type::kError && reply.text.starts_with("NOSCRIPT");
}

}  // namespace

RedisSharedList::RedisSharedList(ShareAddress address, ShareCredentials credentials,
                                 std::string station)
    : address_(std::move(address)),
      credentials_(std::move(credentials)),
      station_(std::move(station)),
      entries_key_(EntriesKey(address_.name)),
      log_key_(LogKey(address_.name)) {}

RedisSharedList::~RedisSharedList() = default;

void RedisSharedList::Hold(std::string_view entry) {
  // No list holds more: a log filled past the script's limit by other means
  // cannot make every link-up offer without end.
  if (held_.size() >= static_cast<std::size_t>(kMaxEntries)) return;
  if (held_set_.emplace(entry).second) held_.emplace_back(entry);
}

int RedisSharedList::Capacity() const { return std::min(kSharedCapacity, kMaxEntries - unshared_); }

void RedisSharedList::Start(const std::vector<std::string>& held, int unshared) {
  unshared_ = unshared;
  for (const std::string& entry : held) Hold(entry);
  const Clock::time_point began = Clock::now();
  Attempt();
  // The connection within the answer time...
  const auto made = [this] { return state_ != State::kResolving && state_ != State::kConnecting; };
  if (ServiceUntil(*this, made, began + kAnswerTimeout) == Served::kInterrupted) return;
  if (state_ == State::kResolving) {
    // A silent name server holds no prompt: the lookup goes on in the
    // background, and the position works alone meanwhile.
    failure_ = LinkFailure{Kind::kNoNameAnswer, "no answer yet"};
    return;
  }
  if (state_ == State::kConnecting) {
    GoAlone(LinkFailure{Kind::kUnreachable, "no connection in time"});
    return;
  }
  // ...and the catch-up within what is left of the start's bound; the rest
  // of it goes on after the prompt.
  ServiceUntil(
      *this, [this] { return state_ == State::kAlone || state_ == State::kLinked; },
      began + kStartLimit);
}

std::vector<std::string> RedisSharedList::StoreArgs(std::string_view entry) const {
  return {"EVALSHA",
          sha_,
          "2",
          entries_key_,
          log_key_,
          std::string(entry),
          station_,
          std::to_string(Capacity())};
}

SharedList::Answer RedisSharedList::Offer(std::string_view entry) {
  const Clock::time_point deadline = Clock::now() + kAnswerTimeout;
  // The start's link-up, still going on: waited for. A retry's, while the
  // position is reported alone, is not: the operator is not kept waiting
  // at every Enter for a server that is away.
  if ((state_ == State::kResolving || state_ == State::kConnecting) && !failure_) {
    ServiceUntil(
        *this, [this] { return state_ != State::kResolving && state_ != State::kConnecting; },
        deadline);
  }
  // Stored by the digest alone, the one way every server permits.
  if (state_ == State::kCatchingUp && sha_.empty()) {
    ServiceUntil(
        *this, [this] { return !sha_.empty() || state_ != State::kCatchingUp; }, deadline);
  }
  switch (state_) {
    case State::kCatchingUp:
      return OfferInCatchUp(entry, deadline);
    case State::kConnectingReader:
    case State::kLinked:
      return Store(entry, deadline);
    case State::kAlone:
    case State::kResolving:
    case State::kConnecting:
      break;
  }
  Hold(entry);
  return Answer::kAlone;
}

SharedList::Answer RedisSharedList::Answered(std::string_view entry, const StoreAnswer& answer) {
  if (answer.kind == StoreAnswer::Kind::kFull) return Answer::kFull;
  Hold(entry);
  return answer.kind == StoreAnswer::Kind::kDupe ? Answer::kDupe : Answer::kStored;
}

// Through the catch-up's pipeline, after what it has sent: by the digest,
// its SCRIPT LOAD ahead of it on the same connection.
SharedList::Answer RedisSharedList::OfferInCatchUp(std::string_view entry,
                                                   Clock::time_point deadline) {
  command_->Append(StoreArgs(entry));
  due_.push_back(Due::kTyped);
  typed_answer_.reset();
  typed_waiting_ = true;
  ServiceUntil(
      *this, [this] { return typed_answer_.has_value() || state_ != State::kCatchingUp; },
      deadline);
  typed_waiting_ = false;
  if (std::optional<StoreAnswer> answer = std::exchange(typed_answer_, std::nullopt)) {
    return Answered(entry, *answer);
  }
  Hold(entry);
  return Answer::kAlone;
}

SharedList::Answer RedisSharedList::Store(std::string_view entry, Clock::time_point deadline) {
  LinkFailure failure;
  std::optional<Reply> reply;
  if (!command_->ClosedWhileIdle() || Reconnect(deadline, &failure)) {
    reply = command_->Call(StoreArgs(entry), deadline, &failure);
    // Closed as the store went: a server closes an idle client before it
    // reads what came, so the store was not done. Once more, on a new one.
    if (!reply && failure.kind == Kind::kLinkLost && Reconnect(deadline, &failure)) {
      reply = command_->Call(StoreArgs(entry), deadline, &failure);
    }
  }
  // The server lost the script (a restart, SCRIPT FLUSH): loaded again, and
  // by its digest once more, as a user that may not run its text can.
  if (reply && IsNoScript(*reply)) {
    reply = command_->Call({"SCRIPT", "LOAD", std::string(kStoreScript)}, deadline, &failure);
    if (reply && IsSha(*reply)) {
      sha_ = reply->text;
      reply = command_->Call(StoreArgs(entry), deadline, &failure);
    }
  }
  std::optional<StoreAnswer> answer;
  if (reply && reply->type == Reply::Type::kError) {
    failure = FailureFromError(reply->text);
  } else if (reply) {
    answer = ParseStoreReply(*reply);
    if (!answer) failure = LinkFailure{Kind::kBadReply, "the store script"};
  }
  if (!answer) {
    GoAlone(failure);
    Hold(entry);
    return Answer::kAlone;
  }
  return Answered(entry, *answer);
}

// A new command connection to the attempt's address, logged in.
bool RedisSharedList::Reconnect(Clock::time_point deadline, LinkFailure* failure) {
  std::unique_ptr<Connection> fresh = Connection::Start(Numeric(), failure);
  if (!fresh || !fresh->WaitConnected(deadline, failure) ||
      !LogIn(*fresh, credentials_, deadline, failure)) {
    return false;
  }
  fresh->KeepAlive();
  command_ = std::move(fresh);
  return true;
}

WaitFor RedisSharedList::Watch() const {
  switch (state_) {
    case State::kAlone:
      return WaitFor{-1, 0, retry_at_};
    case State::kResolving:
      return WaitFor{lookup_->fd(), POLLIN, deadline_};
    case State::kConnecting:
      return WaitFor{command_->fd(), POLLOUT, deadline_};
    case State::kCatchingUp:
      return WaitFor{command_->fd(),
                     static_cast<short>(POLLIN | (command_->writing() ? POLLOUT : 0)), deadline_};
    case State::kConnectingReader:
      return WaitFor{reader_->fd(), POLLOUT, deadline_};
    case State::kLinked:
      break;
  }
  return WaitFor{reader_->fd(), POLLIN, ask_at_};
}

void RedisSharedList::Service() {
  const Clock::time_point now = Clock::now();
  LinkFailure failure;
  switch (state_) {
    case State::kAlone:
      if (now >= retry_at_) Attempt();
      return;
    case State::kResolving: {
      std::string host;
      switch (lookup_->Read(&host, &failure)) {
        case HostLookup::Progress::kDone:
          Connect(std::move(host));
          return;
        case HostLookup::Progress::kFailed:
          GoAlone(failure);
          return;
        case HostLookup::Progress::kPending:
          if (now >= deadline_) GoAlone(LinkFailure{Kind::kNoNameAnswer, "no answer in time"});
          return;
      }
      return;
    }
    case State::kConnecting:
    case State::kConnectingReader: {
      Connection& connecting = state_ == State::kConnecting ? *command_ : *reader_;
      switch (connecting.FinishConnecting(now, &failure)) {
        case Connection::Progress::kDone:
          if (state_ == State::kConnecting) {
            BeginCatchUp();
          } else {
            BeginReader();
          }
          return;
        case Connection::Progress::kFailed:
          GoAlone(failure);
          return;
        case Connection::Progress::kPending:
          if (now >= deadline_) GoAlone(LinkFailure{Kind::kUnreachable, "no connection in time"});
          return;
      }
      return;
    }
    case State::kCatchingUp:
      ServiceCatchUp();
      return;
    case State::kLinked:
      ServiceLinked();
      return;
  }
}

void RedisSharedList::Receive(LogBatch batch) {
  for (LogItem& item : batch.items) {
    Hold(item.entry);
    received_.push_back(std::move(item.entry));
  }
  // A catch-up reads every item again: each left out counts once, as the
  // newest counted so far.
  for (const std::string& id : batch.invalid_ids) {
    if (counted_id_.empty() || LogIdBefore(counted_id_, id)) {
      ++invalid_;
      counted_id_ = id;
    }
  }
  if (!batch.last_id.empty()) last_id_ = batch.last_id;
}

std::vector<std::string> RedisSharedList::TakeReceived() {
  std::vector<std::string> taken;
  taken.swap(received_);
  return taken;
}

std::string RedisSharedList::alone_reason() const {
  return failure_ ? std::string(failure_->Reason()) : std::string();
}

void RedisSharedList::Attempt() {
  // The resolver would wait in hiredis, holding the keyboard: a name is
  // looked up first, and the connections go to the address it gives.
  if (IsNumericHost(address_.host)) {
    Connect(address_.host);
    return;
  }
  LinkFailure failure;
  lookup_ = HostLookup::Begin(address_.host, &failure);
  if (!lookup_) {
    GoAlone(failure);
    return;
  }
  state_ = State::kResolving;
  deadline_ = Clock::now() + kLookupTimeout;
}

void RedisSharedList::Connect(std::string numeric_host) {
  lookup_.reset();
  numeric_host_ = std::move(numeric_host);
  LinkFailure failure;
  command_ = Connection::Start(Numeric(), &failure);
  if (!command_) {
    GoAlone(failure);
    return;
  }
  state_ = State::kConnecting;
  deadline_ = Clock::now() + kConnectTimeout;
}

ShareAddress RedisSharedList::Numeric() const {
  ShareAddress numeric = address_;
  numeric.host = numeric_host_;
  return numeric;
}

void RedisSharedList::BeginCatchUp() {
  command_->KeepAlive();
  due_.clear();
  if (credentials_.has_password()) {
    command_->Append(AuthArgs(credentials_));
    due_.push_back(Due::kAuth);
  }
  command_->Append({"SCRIPT", "LOAD", std::string(kStoreScript)});
  due_.push_back(Due::kScript);
  state_ = State::kCatchingUp;
  deadline_ = Clock::now() + kAnswerTimeout;
  ServiceCatchUp();
}

void RedisSharedList::ServiceCatchUp() {
  LinkFailure failure;
  std::vector<Reply> replies;
  // What came first: a server that answered and closed says what it is
  // before the write into the closed connection fails.
  if (!command_->ReadArrived(replies, &failure)) {
    GoAlone(failure);
    return;
  }
  if (!command_->WriteSome(&failure)) {
    LinkFailure said;
    GoAlone(command_->ReadArrived(replies, &said) ? failure : said);
    return;
  }
  for (const Reply& reply : replies) {
    if (due_.empty()) {
      GoAlone(LinkFailure{Kind::kBadReply, "a reply to no command"});
      return;
    }
    if (!CatchUpReply(reply)) return;
  }
  if (!replies.empty()) deadline_ = Clock::now() + kAnswerTimeout;
  if (!due_.empty()) {
    if (Clock::now() >= deadline_) GoAlone(LinkFailure{Kind::kNoAnswer, {}});
    return;
  }
  log_read_.reset();
  reader_ = Connection::Start(Numeric(), &failure);
  if (!reader_) {
    GoAlone(failure);
    return;
  }
  state_ = State::kConnectingReader;
  deadline_ = Clock::now() + kAnswerTimeout;
}

// One reply of the catch-up, for the command at the front of `due_`; false
// when it ended the link.
bool RedisSharedList::CatchUpReply(const Reply& reply) {
  const Due due = due_.front();
  due_.pop_front();
  if (reply.type == Reply::Type::kError) {
    GoAlone(FailureFromError(reply.text));
    return false;
  }
  switch (due) {
    case Due::kAuth:
      if (std::optional<LinkFailure> refused = AuthRefusal(reply)) {
        GoAlone(std::move(*refused));
        return false;
      }
      return true;
    case Due::kScript:
      if (!IsSha(reply)) break;
      sha_ = reply.text;
      // Now by its digest: every entry held, then the log's first batch.
      for (const std::string& entry : held_) {
        command_->Append(StoreArgs(entry));
        due_.push_back(Due::kOffer);
      }
      last_id_ = "0-0";
      log_read_.emplace(log_key_);
      command_->Append(log_read_->Command());
      due_.push_back(Due::kRange);
      return true;
    case Due::kOffer:
      if (ParseStoreReply(reply)) return true;
      break;
    case Due::kTyped: {
      const std::optional<StoreAnswer> answer = ParseStoreReply(reply);
      if (!answer) break;
      // Come too late for its Offer: the entry is held.
      if (typed_waiting_) typed_answer_ = answer;
      return true;
    }
    case Due::kRange: {
      LogBatch batch;
      const LogRead::Step step = log_read_->Take(reply, &batch);
      if (step == LogRead::Step::kBad) break;
      Receive(std::move(batch));
      if (step == LogRead::Step::kMore) {
        command_->Append(log_read_->Command());
        due_.push_back(Due::kRange);
      }
      return true;
    }
  }
  GoAlone(LinkFailure{Kind::kBadReply, "the catch-up"});
  return false;
}

void RedisSharedList::BeginReader() {
  reader_->KeepAlive();
  reader_auth_due_ = credentials_.has_password();
  if (reader_auth_due_) reader_->Append(AuthArgs(credentials_));
  LinkFailure failure;
  if (!AwaitNext(&failure)) {
    GoAlone(failure);
    return;
  }
  state_ = State::kLinked;
  failure_.reset();
  retry_gap_ = kFirstRetryGap;
}

void RedisSharedList::ServiceLinked() {
  LinkFailure failure;
  if (ask_at_ && Clock::now() >= *ask_at_) {
    ask_at_.reset();
    if (!AwaitNext(&failure)) GoAlone(failure);
    return;
  }
  std::vector<Reply> replies;
  if (!reader_->ReadArrived(replies, &failure)) {
    GoAlone(failure);
    return;
  }
  bool read = false;
  for (const Reply& reply : replies) {
    if (reply.type == Reply::Type::kError) {
      GoAlone(FailureFromError(reply.text));
      return;
    }
    if (reader_auth_due_) {
      reader_auth_due_ = false;
      if (std::optional<LinkFailure> refused = AuthRefusal(reply)) {
        GoAlone(std::move(*refused));
        return;
      }
      continue;
    }
    // What comes is after what came before, and something: a server that
    // repeats itself, or ends a blocking read at once with nothing, would
    // keep the position busy for ever.
    std::optional<LogBatch> batch = ParseLogRead(reply, log_key_, last_id_);
    if (!batch || read || ask_at_) {
      GoAlone(LinkFailure{Kind::kBadReply, "XREAD"});
      return;
    }
    // Nothing but items left out: asked again a while later, so that a
    // server that sends such items without end cannot keep the position
    // busy.
    if (batch->items.empty()) ask_at_ = Clock::now() + kPauseAfterLeftOut;
    Receive(std::move(*batch));
    read = true;
  }
  if (read && !ask_at_ && !AwaitNext(&failure)) GoAlone(failure);
}

// The reader's wait for what comes after the last item read.
bool RedisSharedList::AwaitNext(LinkFailure* failure) {
  reader_->Append(
      {"XREAD", "COUNT", std::to_string(kLogBatch), "BLOCK", "0", "STREAMS", log_key_, last_id_});
  return reader_->Flush(Clock::now() + kAnswerTimeout, failure);
}

void RedisSharedList::GoAlone(LinkFailure failure) {
  lookup_.reset();
  command_.reset();
  reader_.reset();
  due_.clear();
  log_read_.reset();
  typed_answer_.reset();
  reader_auth_due_ = false;
  ask_at_.reset();
  state_ = State::kAlone;
  failure_ = std::move(failure);
  retry_at_ = Clock::now() + retry_gap_;
  retry_gap_ = std::min<std::chrono::milliseconds>(retry_gap_ * 2, kMaxRetryGap);
}

}  // namespace tarnveld::share
