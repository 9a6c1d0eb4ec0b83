#include "share/redis_shared_list.hpp"

#include <poll.h>

#include <algorithm>

#include "share/connection.hpp"
#include "share/reply.hpp"

namespace tarnveld::share {

namespace {

using Kind = LinkFailure::Kind;

// Held entries are offered this many at a time at a link-up: enough to fill
// a round trip, few enough that neither side's socket buffer fills with
// replies while the other is still writing.
constexpr std::size_t kOfferBatch = 100;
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
  if (held_.size() >= static_cast<std::size_t>(kSharedCapacity)) return;
  if (held_set_.emplace(entry).second) held_.emplace_back(entry);
}

void RedisSharedList::Start(const std::vector<std::string>& held) {
  for (const std::string& entry : held) Hold(entry);
  LinkFailure failure;
  command_ = Connection::Start(address_, &failure);
  if (!command_ || !command_->Connected(Clock::now() + kAnswerTimeout, &failure) ||
      !LinkUp(&failure)) {
    GoAlone(failure);
  }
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
  if (state_ != State::kLinked) {
    Hold(entry);
    return Answer::kAlone;
  }
  const Clock::time_point deadline = Clock::now() + kAnswerTimeout;
  LinkFailure failure;
  std::optional<Reply> reply = command_->Call(StoreArgs(entry, true), deadline, &failure);
  // The server lost the script (a restart, SCRIPT FLUSH): the script itself.
  if (reply && IsNoScript(*reply)) {
    reply = command_->Call(StoreArgs(entry, false), deadline, &failure);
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
  if (answer->kind == StoreAnswer::Kind::kFull) return Answer::kFull;
  Hold(entry);
  return answer->kind == StoreAnswer::Kind::kDupe ? Answer::kDupe : Answer::kStored;
}

LinkWait RedisSharedList::Watch() const {
  switch (state_) {
    case State::kAlone:
      return LinkWait{-1, 0, retry_at_};
    case State::kConnecting:
      return LinkWait{command_->fd(), POLLOUT, connect_by_};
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
      if (now >= retry_at_) Attempt();
      return;
    case State::kConnecting:
      switch (command_->FinishConnecting(now, &failure)) {
        case Connection::Progress::kDone:
          if (!LinkUp(&failure)) GoAlone(failure);
          return;
        case Connection::Progress::kFailed:
          GoAlone(failure);
          return;
        case Connection::Progress::kPending:
          if (now >= connect_by_) GoAlone(LinkFailure{Kind::kUnreachable, "no connection in time"});
          return;
      }
      return;
    case State::kLinked:
      break;
  }
  std::vector<Reply> replies;
  if (!reader_->ReadArrived(replies, &failure)) {
    GoAlone(failure);
    return;
  }
  if (replies.empty()) return;
  for (const Reply& reply : replies) {
    if (reply.type == Reply::Type::kError) {
      GoAlone(FailureFromError(reply.text));
      return;
    }
    std::optional<LogBatch> batch = ParseLogRead(reply, log_key_);
    if (!batch) {
      GoAlone(LinkFailure{Kind::kBadReply, "XREAD"});
      return;
    }
    Receive(std::move(*batch));
  }
  if (!AwaitNext(&failure)) GoAlone(failure);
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

void RedisSharedList::Attempt() {
  LinkFailure failure;
  command_ = Connection::Start(address_, &failure);
  if (!command_) {
    GoAlone(failure);
    return;
  }
  state_ = State::kConnecting;
  connect_by_ = Clock::now() + kConnectTimeout;
}

bool RedisSharedList::LinkUp(LinkFailure* failure) {
  if (!LogIn(*command_, credentials_, Clock::now() + kAnswerTimeout, failure) ||
      !LoadScript(failure) || !OfferHeld(failure)) {
    return false;
  }
  LogBatch log;
  if (!ReadLog(*command_, log_key_, kAnswerTimeout, &log, failure)) return false;
  last_id_ = "0-0";
  Receive(std::move(log));
  if (!StartReader(failure)) return false;
  state_ = State::kLinked;
  failure_.reset();
  retry_gap_ = kFirstRetryGap;
  return true;
}

bool RedisSharedList::LoadScript(LinkFailure* failure) {
  const std::optional<Reply> reply = command_->Call({"SCRIPT", "LOAD", std::string(kStoreScript)},
                                                    Clock::now() + kAnswerTimeout, failure);
  if (!reply) return false;
  if (reply->type == Reply::Type::kError) {
    *failure = FailureFromError(reply->text);
    return false;
  }
  if (!IsSha(*reply)) {
    *failure = LinkFailure{Kind::kBadReply, "SCRIPT LOAD"};
    return false;
  }
  sha_ = reply->text;
  return true;
}

bool RedisSharedList::OfferHeld(LinkFailure* failure) {
  for (std::size_t first = 0; first < held_.size(); first += kOfferBatch) {
    const std::size_t end = std::min(held_.size(), first + kOfferBatch);
    for (std::size_t i = first; i < end; ++i) command_->Append(StoreArgs(held_[i], true));
    std::vector<std::size_t> without_script;
    for (std::size_t i = first; i < end; ++i) {
      const std::optional<Reply> reply = command_->Next(Clock::now() + kAnswerTimeout, failure);
      if (reply && IsNoScript(*reply)) {
        without_script.push_back(i);
      } else if (!CheckStoreReply(reply, failure)) {
        return false;
      }
    }
    for (const std::size_t i : without_script) {
      if (!CheckStoreReply(
              command_->Call(StoreArgs(held_[i], false), Clock::now() + kAnswerTimeout, failure),
              failure)) {
        return false;
      }
    }
  }
  return true;
}

// True for a reply the store script gives; otherwise sets `*failure`
// (already set when there is no reply).
bool RedisSharedList::CheckStoreReply(const std::optional<Reply>& reply, LinkFailure* failure) {
  if (!reply) return false;
  if (reply->type == Reply::Type::kError) {
    *failure = FailureFromError(reply->text);
    return false;
  }
  if (!ParseStoreReply(*reply)) {
    *failure = LinkFailure{Kind::kBadReply, "the store script"};
    return false;
  }
  return true;
}

bool RedisSharedList::StartReader(LinkFailure* failure) {
  reader_ = Connection::Start(address_, failure);
  if (!reader_ || !reader_->Connected(Clock::now() + kAnswerTimeout, failure)) return false;
  reader_->KeepAlive();
  return LogIn(*reader_, credentials_, Clock::now() + kAnswerTimeout, failure) &&
         AwaitNext(failure);
}

bool RedisSharedList::AwaitNext(LinkFailure* failure) {
  reader_->Append(
      {"XREAD", "COUNT", std::to_string(kLogBatch), "BLOCK", "0", "STREAMS", log_key_, last_id_});
  return reader_->Send(Clock::now() + kAnswerTimeout, failure);
}

void RedisSharedList::GoAlone(LinkFailure failure) {
  command_.reset();
  reader_.reset();
  state_ = State::kAlone;
  failure_ = std::move(failure);
  retry_at_ = Clock::now() + retry_gap_;
  retry_gap_ = std::min<std::chrono::milliseconds>(retry_gap_ * 2, kMaxRetryGap);
}

}  // namespace tarnveld::share
