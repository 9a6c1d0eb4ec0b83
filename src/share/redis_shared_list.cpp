#include "share/redis_shared_list.hpp"

#include <poll.h>

#include <algorithm>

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

bool IsOk(const Reply& reply) { return reply.type == Reply::Type::kStatus && reply.text == "OK"; }

std::vector<std::string> AuthArgs(const ShareCredentials& credentials) {
  std::vector<std::string> args{"AUTH"};
  if (!credentials.user.empty()) args.push_back(credentials.user);
  args.push_back(credentials.password);
  return args;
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
  if (held_.size() >= static_cast<std::size_t>(kSharedCapacity)) return;
  if (held_set_.emplace(entry).second) held_.emplace_back(entry);
}

void RedisSharedList::Start(const std::vector<std::string>& held) {
  for (const std::string& entry : held) Hold(entry);
  start_by_ = Clock::now() + kAnswerTimeout;
  Attempt(kAnswerTimeout);
  // The same steps as in the background, waited for here.
  while (state_ != State::kAlone && state_ != State::kLinked) {
    const bool asking = state_ == State::kAskingSentinels;
    const LinkWait wait = Watch();
    Clock::time_point until = *wait.until;
    if (state_ == State::kResolving) {
      // A silent name server holds no prompt: the lookup goes on in the
      // background, and the position works alone meanwhile.
      if (Clock::now() >= *start_by_) {
        failure_ = LinkFailure{Kind::kNoNameAnswer, "no answer yet"};
        break;
      }
      until = std::min(until, *start_by_);
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{wait.fd, wait.events, 0};
    poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 60'000)));
    Service();
    // Each Sentinel has had its own answer time; the master's connection
    // then has one as a plain address's has.
    if (asking && state_ != State::kAskingSentinels) start_by_ = Clock::now() + kAnswerTimeout;
  }
  start_by_.reset();
}

std::vector<std::string> RedisSharedList::StoreArgs(std::string_view entry, bool by_sha) const {
  return {by_sha ? "EVALSHA" : "EVAL",
          by_sha ? sha_ : std::string(kStoreScript),
          "2",
          entries_key_,
          log_key_,
          std::string(entry),
          station_,
          std::to_string(kSharedCapacity)};
}

SharedList::Answer RedisSharedList::Offer(std::string_view entry) {
  // The command connection is free once the catch-up is done; before, the
  // entry is held, and the catch-up offers it before it ends.
  if (state_ != State::kLinked && state_ != State::kConnectingReader) {
    Hold(entry);
    if (state_ == State::kCatchingUp) late_.emplace_back(entry);
    return Answer::kAlone;
  }
  const Clock::time_point deadline = Clock::now() + kAnswerTimeout;
  LinkFailure failure;
  // Through Sentinels the store is followed, in the same round trip, by
  // WAIT or ROLE, whose reply is taken whatever the store's said.
  const bool after = address_.through_sentinels();
  const auto store = [&](bool by_sha) {
    command_->Append(StoreArgs(entry, by_sha));
    if (after) command_->Append(AfterStore());
    std::optional<Reply> stored = command_->Next(deadline, &failure);
    if (stored && after) {
      const std::optional<Reply> then = command_->Next(deadline, &failure);
      if (!then || !TakeAfterStore(*then, &failure)) stored.reset();
    }
    return stored;
  };
  std::optional<Reply> reply = store(true);
  // The server lost the script (a restart, SCRIPT FLUSH): the script itself.
  if (reply && IsNoScript(*reply)) reply = store(false);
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
  if (answer->kind == StoreAnswer::Kind::kFull) return Answer::kFull;
  Hold(entry);
  return answer->kind == StoreAnswer::Kind::kDupe ? Answer::kDupe : Answer::kStored;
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
  if (replicas_ > 0 && reply.type == Reply::Type::kInteger && reply.integer >= 0) {
    // None took it in time: none is online, as far as this store knows.
    replicas_ = reply.integer > 0 ? 1 : 0;
    return true;
  }
  if (replicas_ > 0) {
    *failure = LinkFailure{Kind::kBadReply, "WAIT"};
    return false;
  }
  const std::optional<RoleAnswer> role = MasterRole(reply, failure);
  if (!role) return false;
  replicas_ = role->replicas;
  return true;
}

LinkWait RedisSharedList::Watch() const {
  switch (state_) {
    case State::kAlone:
      return LinkWait{-1, 0, retry_at_};
    case State::kAskingSentinels:
      return search_->Watch();
    case State::kResolving:
      return LinkWait{lookup_->fd(), POLLIN, deadline_};
    case State::kConnecting:
      return LinkWait{command_->fd(), POLLOUT, deadline_};
    case State::kCatchingUp:
      return LinkWait{command_->fd(),
                      static_cast<short>(POLLIN | (command_->writing() ? POLLOUT : 0)), deadline_};
    case State::kConnectingReader:
      return LinkWait{reader_->fd(), POLLOUT, deadline_};
    case State::kLinked:
      break;
  }
  return LinkWait{reader_->fd(), POLLIN, std::nullopt};
}

void RedisSharedList::Service() {
  const Clock::time_point now = Clock::now();
  LinkFailure failure;
  switch (state_) {
    case State::kAlone:
      if (now >= retry_at_) Attempt(kConnectTimeout);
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
  // A catch-up reads every item again: each left out counts once.
  for (std::string& id : batch.invalid_ids) invalid_ids_.insert(std::move(id));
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

void RedisSharedList::Attempt(std::chrono::milliseconds connect_timeout) {
  connect_timeout_ = connect_timeout;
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
  deadline_ = Clock::now() + connect_timeout_;
  if (start_by_ && *start_by_ < deadline_) deadline_ = *start_by_;
}

ShareAddress RedisSharedList::Numeric() const {
  return ShareAddress{numeric_host_, server_.port, address_.name};
}

// The catch-up as a pipeline: log in and load the script; once it is
// loaded, offer every entry held and read the log's first batch. The
// replies are taken as they come.
void RedisSharedList::BeginCatchUp() {
  due_.clear();
  if (credentials_.has_password()) {
    command_->Append(AuthArgs(credentials_));
    due_.push_back(Due::kAuth);
  }
  // Nothing is offered to a server that is not the master: its ROLE
  // reply comes before the script's, after which the offers are sent.
  if (address_.through_sentinels()) {
    command_->Append({"ROLE"});
    due_.push_back(Due::kRole);
  }
  command_->Append({"SCRIPT", "LOAD", std::string(kStoreScript)});
  due_.push_back(Due::kScript);
  late_.clear();
  state_ = State::kCatchingUp;
  deadline_ = Clock::now() + kAnswerTimeout;
  ServiceCatchUp();
}

// Offers `entry` in the catch-up's pipeline, once SCRIPT LOAD has given
// the script's digest.
void RedisSharedList::AppendOffer(const std::string& entry) {
  command_->Append(StoreArgs(entry, true));
  due_.push_back(Due::kOffer);
}

void RedisSharedList::AppendRange(const std::string& start) {
  command_->Append({"XRANGE", log_key_, start, "+", "COUNT", std::to_string(kLogBatch)});
  due_.push_back(Due::kRange);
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
  // Entries typed meanwhile are offered before the link is up (those
  // received meanwhile came from the server).
  if (!late_.empty()) {
    for (const std::string& entry : late_) AppendOffer(entry);
    late_.clear();
    ServiceCatchUp();
    return;
  }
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
      if (IsOk(reply)) return true;
      break;
    case Due::kRole: {
      LinkFailure failure;
      const std::optional<RoleAnswer> role = MasterRole(reply, &failure);
      if (!role) {
        GoAlone(failure);
        return false;
      }
      replicas_ = role->replicas;
      return true;
    }
    case Due::kScript:
      if (!IsSha(reply)) break;
      sha_ = reply.text;
      // Now by its digest: every entry held, then the log's first batch.
      for (const std::string& entry : held_) AppendOffer(entry);
      last_id_ = "0-0";
      range_items_ = 0;
      AppendRange("-");
      return true;
    case Due::kOffer:
      if (ParseStoreReply(reply)) return true;
      break;
    case Due::kRange: {
      std::optional<LogBatch> batch = ParseLogRange(reply);
      range_items_ += reply.elements.size();
      if (!batch || !RangeMovesOn(reply, last_id_) || range_items_ > kMaxLogItems) break;
      Receive(std::move(*batch));
      // A whole batch: there may be more after it.
      if (reply.elements.size() >= static_cast<std::size_t>(kLogBatch)) {
        AppendRange("(" + last_id_);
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
      if (IsOk(reply)) continue;
      GoAlone(LinkFailure{Kind::kBadReply, "AUTH"});
      return;
    }
    std::optional<LogBatch> batch = ParseLogRead(reply, log_key_);
    // What comes is after what came before, or a server that repeats
    // itself would keep the position busy for ever.
    if (!batch || (reply.type == Reply::Type::kArray &&
                   !RangeMovesOn(reply.elements[0].elements[1], last_id_))) {
      GoAlone(LinkFailure{Kind::kBadReply, "XREAD"});
      return;
    }
    Receive(std::move(*batch));
    read = true;
  }
  if (read && !AwaitNext(&failure)) GoAlone(failure);
}

bool RedisSharedList::AwaitNext(LinkFailure* failure) {
  reader_->Append(
      {"XREAD", "COUNT", std::to_string(kLogBatch), "BLOCK", "0", "STREAMS", log_key_, last_id_});
  return reader_->Send(Clock::now() + kAnswerTimeout, failure);
}

void RedisSharedList::GoAlone(LinkFailure failure) {
  // The server the Sentinels named failed us: they may know better now
  // (a failover), so they are asked again at once, and then as the retries go.
  const bool at_once = address_.through_sentinels() && state_ != State::kAlone &&
                       state_ != State::kAskingSentinels && !asked_at_once_;
  search_.reset();
  lookup_.reset();
  command_.reset();
  reader_.reset();
  due_.clear();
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
