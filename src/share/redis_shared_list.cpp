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

// SCRIPT LOAD's answer: the digest the store runs by. Any other is no
// Redis server's answer to our script.
bool IsStoreScriptDigest(const Reply& reply) {
  return reply.type == Reply::Type::kString && reply.text == kStoreScriptDigest;
}

std::vector<std::string> ScriptLoadArgs() { return {"SCRIPT", "LOAD", std::string(kStoreScript)}; }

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
  Clock::time_point began = Clock::now();
  Attempt();
  // Through Sentinels, their answer first: each has its own answer time.
  if (state_ == State::kAskingSentinels) {
    const auto asked = [this] { return state_ != State::kAskingSentinels; };
    const auto each = kAnswerTimeout * static_cast<int>(address_.sentinels.size());
    if (ServiceUntil(*this, asked, began + each) == Served::kInterrupted) return;
    began = Clock::now();
  }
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
  return {
      "EVALSHA", std::string(kStoreScriptDigest), "2", entries_key_, log_key_, std::string(entry),
      station_,  std::to_string(Capacity())};
}

SharedList::Answer RedisSharedList::Offer(std::string_view entry) {
  // One not settled (no Settle() after its offer) is settled first.
  Settle();
  const Clock::time_point deadline = Clock::now() + kAnswerTimeout;
  // The start's link-up, still going on: waited for. A retry's, while the
  // position is reported alone, is not: the operator is not kept waiting
  // at every Enter for a server that is away.
  if ((state_ == State::kResolving || state_ == State::kConnecting) && !failure_) {
    ServiceUntil(
        *this, [this] { return state_ != State::kResolving && state_ != State::kConnecting; },
        deadline);
  }
  switch (state_) {
    case State::kCatchingUp:
      return OfferInCatchUp(entry, deadline);
    case State::kConnectingReader:
    case State::kLinked:
      return Store(entry, deadline);
    case State::kAlone:
    case State::kAskingSentinels:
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
// which the pipeline's SCRIPT LOAD, ahead of it, has made good.
SharedList::Answer RedisSharedList::OfferInCatchUp(std::string_view entry,
                                                   Clock::time_point deadline) {
  command_->Append(StoreArgs(entry));
  due_.push_back(Due::kTyped);
  if (address_.through_sentinels()) {
    command_->Append(AfterStore());
    due_.push_back(Due::kAfterTyped);
  }
  typed_answer_.reset();
  typed_stored_.reset();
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
  // Through Sentinels the store is followed, in the same round trip, by
  // WAIT or ROLE, whose reply is taken whatever the store's said. One that
  // fails ends the link after the store's answer, which stands.
  const bool after = address_.through_sentinels();
  std::optional<LinkFailure> after_failed;
  const auto store = [&](bool load_first) -> std::optional<Reply> {
    if (load_first) command_->Append(ScriptLoadArgs());
    command_->Append(StoreArgs(entry));
    if (after) command_->Append(AfterStore());
    if (load_first) {
      std::optional<Reply> loaded = command_->Next(deadline, &failure);
      if (!loaded) return std::nullopt;
      // An error (NOPERM) is the store's answer too: the store behind it
      // has nothing to run.
      if (loaded->type == Reply::Type::kError) return loaded;
      if (!IsStoreScriptDigest(*loaded)) {
        failure = LinkFailure{Kind::kBadReply, "SCRIPT LOAD"};
        return std::nullopt;
      }
    }
    std::optional<Reply> stored = command_->Next(deadline, &failure);
    if (stored && after) {
      // STORED waits for its replica in Settle(), while the journal is
      // written; any other answer has its follow-up taken now.
      const std::optional<StoreAnswer> answer =
          stored->type == Reply::Type::kError ? std::nullopt : ParseStoreReply(*stored);
      if (answer && answer->kind == StoreAnswer::Kind::kStored) {
        settle_by_ = deadline;
        return stored;
      }
      LinkFailure then_failure;
      const std::optional<Reply> then = command_->Next(deadline, &then_failure);
      if (!then || !TakeAfterStore(*then, &then_failure)) after_failed = then_failure;
    }
    return stored;
  };
  if (!command_->ClosedWhileIdle() || Reconnect(deadline, &failure)) {
    reply = store(false);
    // Closed as the store went: a server closes an idle client before it
    // reads what came, so the store was not done. Once more, on a new one.
    if (!reply && failure.kind == Kind::kLinkLost && Reconnect(deadline, &failure)) {
      reply = store(false);
    }
  }
  // The server lost the script (a restart, SCRIPT FLUSH): loaded again and
  // run by its digest, never sent as EVAL, which the shipped user may not
  // run (any script could hold the server).
  if (reply && IsNoScript(*reply) && !after_failed) reply = store(true);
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
  if (after_failed) GoAlone(std::move(*after_failed));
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

void RedisSharedList::Settle() {
  if (!settle_by_) return;
  const Clock::time_point by = *std::exchange(settle_by_, std::nullopt);
  LinkFailure failure;
  const std::optional<Reply> reply = command_->Next(by, &failure);
  if (!reply || !TakeAfterStore(*reply, &failure)) GoAlone(std::move(failure));
}

// WAIT for one replica while the master counts any online; ROLE to hear
// of one otherwise.
std::vector<std::string> RedisSharedList::AfterStore() const {
  if (replicas_ > 0) return {"WAIT", "1", std::to_string(kReplicaWait.count())};
  return {"ROLE"};
}

// The reply to AfterStore(): false, with `*failure`, when it ends the link.
bool RedisSharedList::TakeAfterStore(const Reply& reply, LinkFailure* failure) {
  if (reply.type == Reply::Type::kError) {
    *failure = FailureFromError(reply.text);
    return false;
  }
  if (replicas_ > 0) {
    if (reply.type != Reply::Type::kInteger || reply.integer < 0) {
      *failure = LinkFailure{Kind::kBadReply, "WAIT"};
      return false;
    }
    // None took it in time: none is online, as far as this store knows.
    replicas_ = reply.integer > 0 ? 1 : 0;
    return true;
  }
  const std::optional<RoleAnswer> role = MasterRole(reply, failure);
  if (!role) return false;
  replicas_ = role->replicas;
  return true;
}

WaitFor RedisSharedList::Watch() const {
  switch (state_) {
    case State::kAlone:
      return WaitFor{-1, 0, retry_at_};
    case State::kAskingSentinels:
      return search_->Watch();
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
    case State::kAskingSentinels: {
      Endpoint master;
      switch (search_->Service(&master, &failure)) {
        case MasterSearch::Progress::kDone:
          search_.reset();
          Resolve(std::move(master));
          return;
        case MasterSearch::Progress::kFailed:
          GoAlone(failure);
          return;
        case MasterSearch::Progress::kPending:
          return;
      }
      return;
    }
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
  if (address_.through_sentinels()) {
    search_ = std::make_unique<MasterSearch>(address_.sentinels, address_.master, kAnswerTimeout);
    state_ = State::kAskingSentinels;
    return;
  }
  Resolve(Endpoint{address_.host, address_.port});
}

// Links to `server`, looking its name up first if it has one.
void RedisSharedList::Resolve(Endpoint server) {
  server_ = std::move(server);
  // The resolver would wait in hiredis, holding the keyboard: a name is
  // looked up first, and the connections go to the address it gives.
  if (IsNumericHost(server_.host)) {
    Connect(server_.host);
    return;
  }
  LinkFailure failure;
  lookup_ = HostLookup::Begin(server_.host, &failure);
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
  return ShareAddress{numeric_host_, server_.port, address_.name};
}

void RedisSharedList::BeginCatchUp() {
  command_->KeepAlive();
  due_.clear();
  if (credentials_.has_password()) {
    command_->Append(AuthArgs(credentials_));
    due_.push_back(Due::kAuth);
  }
  // Nothing is offered to a server that is not the master: its ROLE reply
  // comes before the script's, after which the offers are sent.
  if (address_.through_sentinels()) {
    command_->Append({"ROLE"});
    due_.push_back(Due::kRole);
  }
  command_->Append(ScriptLoadArgs());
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
    case Due::kRole: {
      LinkFailure failure;
      const std::optional<RoleAnswer> role = MasterRole(reply, &failure);
      if (!role) {
        GoAlone(std::move(failure));
        return false;
      }
      replicas_ = role->replicas;
      return true;
    }
    case Due::kScript:
      if (!IsStoreScriptDigest(reply)) break;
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
      // Come too late for its Offer: the entry is held. Through Sentinels
      // it is answered once WAIT's or ROLE's reply has come too.
      if (!typed_waiting_) return true;
      (address_.through_sentinels() ? typed_stored_ : typed_answer_) = answer;
      return true;
    }
    case Due::kAfterTyped: {
      LinkFailure failure;
      if (!TakeAfterStore(reply, &failure)) {
        GoAlone(std::move(failure));
        return false;
      }
      if (typed_waiting_) typed_answer_ = std::exchange(typed_stored_, std::nullopt);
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
  asked_at_once_ = false;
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
  // The server the Sentinels named failed us: they may know better now (a
  // failover), so they are asked again at once, and then as the retries go.
  const bool at_once = address_.through_sentinels() && state_ != State::kAlone &&
                       state_ != State::kAskingSentinels && !asked_at_once_;
  search_.reset();
  lookup_.reset();
  command_.reset();
  reader_.reset();
  due_.clear();
  log_read_.reset();
  typed_answer_.reset();
  typed_stored_.reset();
  settle_by_.reset();
  reader_auth_due_ = false;
  ask_at_.reset();
  state_ = State::kAlone;
  failure_ = std::move(failure);
  if (at_once) {
    asked_at_once_ = true;
    retry_at_ = Clock::now();
    return;
  }
  retry_at_ = Clock::now() + retry_gap_;
  retry_gap_ = std::min<std::chrono::milliseconds>(
      retry_gap_ * 2, address_.through_sentinels() ? kMaxSentinelRetryGap : kMaxRetryGap);
}

}  // namespace tarnveld::share
