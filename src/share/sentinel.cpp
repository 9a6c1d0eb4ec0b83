/*
 * Asks a list of Sentinels for the master's address, one at a time, and counts what they name.
 * MasterSearch is a state machine: Begin() opens a turn, Advance() takes it from lookup to
 * connection to question as far as it can without waiting, and Skip() or Next() ends it. Service()
 * drives the turns and judges the votes, and Watch() says what to wait for between its calls.
 * turn_ is the state they share: whoever ends a turn moves it on, once. FindMaster() wraps the
 * same search in a poll loop, and the parsers above it turn replies into checked answers.
 */
#include "share/sentinel.hpp"

#include <poll.h>

#include <algorithm>

#include "share/connection.hpp"
#include "share/host_lookup.hpp"

namespace tarnveld::share {

namespace {

using Kind = LinkFailure::Kind;
using Clock = std::chrono::steady_clock;
using Type = Reply::Type;

std::optional<int> Port(std::string_view text) {
  // Five digits at most keep the sum within 99999. "65536" passes here and is refused by the range
  // below; leading zeros are taken, so "00080" is 80.
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  if (value < 1 || value > 65535) return std::nullopt;
  return value;
}

std::string Named(const Endpoint& sentinel) {
  // An IPv6 host is bracketed to keep its colons apart from the port's, as in "Sentinel
  // [::1]:26379".
  const bool v6 = sentinel.host.find(':') != std::string::npos;
  return "Sentinel " + (v6 ? "[" + sentinel.host + "]" : sentinel.host) + ":" +
         std::to_string(sentinel.port);
}

}  // namespace

std::vector<std::string> MasterQuery(const std::string& master) {
  return {"SENTINEL", "get-master-addr-by-name", master};
}

std::optional<MasterAnswer> ParseMasterAnswer(const Reply& reply) {
  // An answer without a master, which is not the same as no answer: Advance() notes the first as
  // an unknown name and the second as a bad reply.
  if (reply.type == Type::kNil) return MasterAnswer{};
  if (reply.type != Type::kArray || reply.elements.size() != 2) return std::nullopt;
  const Reply& host = reply.elements[0];
  const Reply& port = reply.elements[1];
  // The port comes as a string in this reply, not as an integer.
  if (host.type != Type::kString || port.type != Type::kString || !IsShareHost(host.text)) {
    return std::nullopt;
  }
  const std::optional<int> number = Port(port.text);
  if (!number) return std::nullopt;
  return MasterAnswer{Endpoint{host.text, *number}};
}

std::optional<RoleAnswer> ParseRoleReply(const Reply& reply) {
  if (reply.type != Type::kArray || reply.elements.empty() ||
      reply.elements[0].type != Type::kString) {
    return std::nullopt;
  }
  const std::string& role = reply.elements[0].text;
  // For these roles the rest of the reply is not looked at.
  if (role == "slave" || role == "replica" || role == "sentinel") return RoleAnswer{};
  // ["master", replication offset, [[host, port, offset], ...]]
  if (role != "master" || reply.elements.size() != 3 || reply.elements[1].type != Type::kInteger ||
      reply.elements[2].type != Type::kArray) {
    return std::nullopt;
  }
  // Only the number of replicas is used, so each must be an array but its fields are not read.
  // ["master", 100, [[...], [...]]] gives a master with 2 replicas.
  const std::vector<Reply>& replicas = reply.elements[2].elements;
  if (!std::all_of(replicas.begin(), replicas.end(),
                   [](const Reply& r) { return r.type == Type::kArray; })) {
    return std::nullopt;
  }
  return RoleAnswer{true, static_cast<int>(replicas.size())};
}

std::optional<RoleAnswer> MasterRole(const Reply& reply, LinkFailure* failure) {
  if (reply.type == Type::kError) {
    *failure = FailureFromError(reply.text);
    return std::nullopt;
  }
  const std::optional<RoleAnswer> role = ParseRoleReply(reply);
  // A reply of the wrong shape goes on to the last return, where `role` is empty. One from another
  // role holds a value, so it must return nothing itself.
  if (!role) {
    *failure = LinkFailure{Kind::kBadReply, "ROLE"};
  } else if (!role->master) {
    *failure = LinkFailure{Kind::kNotMaster, "ROLE: not a master"};
    return std::nullopt;
  }
  return role;
}

MasterSearch::MasterSearch(std::vector<Endpoint> sentinels, std::string master,
                           std::chrono::milliseconds answer_time)
    : sentinels_(std::move(sentinels)), master_(std::move(master)), answer_time_(answer_time) {
  last_ = LinkFailure{Kind::kNoSentinelAnswers, {}};
  // The first turn begins here, so that Watch() has something to watch before the first Service().
  Begin();
}

// Defined here, where Connection and HostLookup are complete types: the header only declares them,
// and unique_ptr needs the whole type to delete it.
MasterSearch::~MasterSearch() = default;

// The turn of sentinels_[turn_], if any is left.
void MasterSearch::Begin() {
  // A Sentinel that fails at once is skipped, which moves turn_ on, so the loop goes to the next
  // or ends with none left.
  while (turn_ < sentinels_.size()) {
    const Endpoint& sentinel = sentinels_[turn_];
    // Set once for the turn, before the lookup; Connect() does not extend it.
    deadline_ = Clock::now() + answer_time_;
    if (IsNumericHost(sentinel.host)) {
      if (Connect(sentinel.host)) return;
      continue;
    }
    LinkFailure failure;
    lookup_ = HostLookup::Begin(sentinel.host, &failure);
    if (lookup_) {
      step_ = Step::kResolving;
      return;
    }
    Skip(failure);
  }
}

bool MasterSearch::Connect(const std::string& numeric_host) {
  lookup_.reset();
  LinkFailure failure;
  connection_ = Connection::Start(ShareAddress{numeric_host, sentinels_[turn_].port, {}}, &failure);
  if (!connection_) {
    // The turn is over when this returns false. A caller that skipped again would pass over the
    // next Sentinel unasked.
    Skip(failure);
    return false;
  }
  step_ = Step::kConnecting;
  return true;
}

void MasterSearch::Skip(LinkFailure failure) {
  // Named while turn_ still points at the Sentinel that failed; Next() moves it.
  failure.detail = Named(sentinels_[turn_]) + ": " + failure.Describe();
  last_ = std::move(failure);
  Next();
}

void MasterSearch::Next() {
  lookup_.reset();
  connection_.reset();
  ++turn_;
}

// Each Sentinel votes at most once, as its turn ends with its vote. Of five listed, the third vote
// for one address ends the search (3 * 2 > 5); of four, two are not enough (2 * 2 = 4) and a third
// is needed.
std::size_t MasterSearch::Vote(const Endpoint& master) {
  for (auto& [named, votes] : named_) {
    if (named == master) return ++votes;
  }
  named_.emplace_back(master, 1);
  return 1;
}

WaitFor MasterSearch::Watch() const {
  // With no turn left there is nothing to watch. The time is already come, so the caller goes
  // straight to Service() for the result.
  if (turn_ >= sentinels_.size()) return WaitFor{-1, 0, Clock::now()};
  switch (step_) {
    case Step::kResolving:
      return WaitFor{lookup_->fd(), POLLIN, deadline_};
    case Step::kConnecting:
      // A socket becomes writable when its connection is made or has failed.
      return WaitFor{connection_->fd(), POLLOUT, deadline_};
    case Step::kAsking:
      break;
  }
  // POLLOUT only while something is left to send: an idle socket is nearly always writable, and
  // the wait would end at once each time.
  return WaitFor{connection_->fd(),
                 static_cast<short>(POLLIN | (connection_->writing() ? POLLOUT : 0)), deadline_};
}

// The steps follow one another without a return, so one call may go from a finished lookup to the
// question sent. When this returns false the turn has been ended already.
bool MasterSearch::Advance(Clock::time_point now, std::optional<Endpoint>* found) {
  LinkFailure failure;
  if (step_ == Step::kResolving) {
    std::string host;
    switch (lookup_->Read(&host, &failure)) {
      case HostLookup::Progress::kPending:
        return true;
      case HostLookup::Progress::kFailed:
        Skip(failure);
        return false;
      case HostLookup::Progress::kDone:
        if (!Connect(host)) return false;
        break;
    }
  }
  if (step_ == Step::kConnecting) {
    switch (connection_->FinishConnecting(now, &failure)) {
      case Connection::Progress::kPending:
        return true;
      case Connection::Progress::kFailed:
        Skip(failure);
        return false;
      case Connection::Progress::kDone:
        // Only queued here; WriteSome() below sends it, over several calls if need be.
        connection_->Append(MasterQuery(master_));
        step_ = Step::kAsking;
        break;
    }
  }
  std::vector<Reply> replies;
  if (!connection_->WriteSome(&failure) || !connection_->ReadArrived(replies, &failure)) {
    Skip(failure);
    return false;
  }
  if (replies.empty()) return true;
  const Reply& reply = replies.front();
  if (reply.type == Type::kError) {
    Skip(FailureFromError(reply.text));
    return false;
  }
  const std::optional<MasterAnswer> answer = ParseMasterAnswer(reply);
  if (!answer) {
    Skip(LinkFailure{Kind::kBadReply, "SENTINEL get-master-addr-by-name"});
    return false;
  }
  if (!answer->master) {
    unknown_ = true;
    Skip(LinkFailure{Kind::kMasterUnknown, "no master named " + master_});
    return false;
  }
  // More than half of all those listed: no answer still to come can
  // outvote it.
  if (Vote(*answer->master) * 2 > sentinels_.size()) *found = answer->master;
  // The turn ends whether or not the vote decided. Service() looks at `*found` before it begins
  // another.
  Next();
  return false;
}

MasterSearch::Progress MasterSearch::Service(Endpoint* master, LinkFailure* failure) {
  while (turn_ < sentinels_.size()) {
    // Taken before Advance(), and the deadline is looked at after it: an answer that is there to
    // be read counts even when the caller comes late.
    const Clock::time_point now = Clock::now();
    std::optional<Endpoint> found;
    const bool going_on = Advance(now, &found);
    if (found) {
      *master = std::move(*found);
      // No new turn was begun, so the search is not to be watched or serviced after kDone: with
      // Sentinels left to ask, connection_ is empty.
      return Progress::kDone;
    }
    if (going_on) {
      if (now < deadline_) return Progress::kPending;
      Skip(LinkFailure{Kind::kNoAnswer, {}});
    }
    // Either way turn_ has moved on. The next Sentinel is begun and served in this same call, or
    // the loop ends.
    Begin();
  }
  // Every turn is over: the master is the one named by more than half of
  // those that named one. A Sentinel that has not yet heard of a failover
  // names the old master, which after a restart says it is a master until
  // the others demote it: followed alone, it would take entries that the
  // new master lacks.
  std::size_t all = 0;
  // Silent Sentinels are not in this sum. If five are listed and three name a master, two for one
  // address and one for another, the first wins with 2 * 2 > 3; one against one gives 2 > 2 and no
  // master.
  for (const auto& [named, votes] : named_) all += votes;
  for (const auto& [named, votes] : named_) {
    if (votes * 2 > all) {
      *master = named;
      return Progress::kDone;
    }
  }
  // Votes without a majority are a disagreement. With no votes at all, a Sentinel that did not
  // know the name outweighs those that failed, wherever it stood in the order.
  if (all > 0) {
    *failure = LinkFailure{Kind::kMasterUnknown, "the Sentinels name different masters"};
  } else {
    *failure =
        LinkFailure{unknown_ ? Kind::kMasterUnknown : Kind::kNoSentinelAnswers, last_.detail};
  }
  return Progress::kFailed;
}

bool FindMaster(const std::vector<Endpoint>& sentinels, const std::string& master,
                std::chrono::milliseconds answer_time, Endpoint* found, LinkFailure* failure) {
  MasterSearch search(sentinels, master, answer_time);
  for (;;) {
    switch (search.Service(found, failure)) {
      case MasterSearch::Progress::kDone:
        return true;
      case MasterSearch::Progress::kFailed:
        return false;
      case MasterSearch::Progress::kPending:
        break;
    }
    const WaitFor wait = search.Watch();
    // Rounded up: with 0.4 ms left, a wait of 0 would spin until the deadline. `until` can be read
    // unchecked because each return of Watch() sets it.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*wait.until - Clock::now()).count();
    pollfd p{wait.fd, wait.events, 0};
    // A negative timeout would make poll wait for ever, so a time already past becomes 0. The
    // result is not needed: ready, timed out or interrupted, Service() finds out what there is to
    // do.
    poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 60'000)));
  }
}

}  // namespace tarnveld::share
