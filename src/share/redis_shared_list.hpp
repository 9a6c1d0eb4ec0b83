// The shared list on a Redis server, as contract.hpp lays it out.
//
// Two connections: the command connection, for the store script and the
// catch-up, and the reader, which waits in XREAD BLOCK for the log's new
// items. Nothing waits on the network for longer than kAnswerTimeout but
// the start, whose bound is kStartLimit; everything else goes through the
// caller's one wait (Watch and Service).
//
// The link is in one state at a time, and each state holds its own
// connections; GoAlone() drops them all:
//
//   state               holds                  waits for                ways out
//   ------------------  ---------------------  -----------------------  --------------------------
//   kAlone              nothing                the retry time           retry: kAskingSentinels
//                                              (kFirstRetryGap,         (through Sentinels),
//                                              doubling to              kResolving (a name),
//                                              kMaxRetryGap, or         kConnecting (an address);
//                                              kMaxSentinelRetryGap     no pipe, process, socket:
//                                              through Sentinels)       kAlone, a later retry
//   kAskingSentinels    the search (search_):  what it says (a          a master named by a
//                       one Sentinel's lookup  Sentinel's lookup,       majority: kResolving (a
//                       or connection at a     connection or answer),   name), kConnecting (an
//                       time                   each Sentinel within     address); none (no answer,
//                                              kAnswerTimeout           none knows MASTER, they
//                                                                       disagree): kAlone
//   kResolving          the lookup's child     its pipe readable;       address: kConnecting;
//                       and its pipe           kLookupTimeout           no such name, no answer:
//                                                                       kAlone
//   kConnecting         the command            writable;                made: kCatchingUp;
//                       connection, unmade     kConnectTimeout          refused, no connection:
//                                                                       kAlone
//   kCatchingUp         the command            readable (writable       its last reply:
//                       connection; the        while some is unsent);   kConnectingReader; an
//                       pipeline's replies     each reply within        error or bad reply, not
//                       due (due_), and an     kAnswerTimeout of the    the master (ROLE), a
//                       Offer's (kTyped, and   one before               closed or failed
//                       kAfterTyped)                                    connection, a late reply:
//                                                                       kAlone
//   kConnectingReader   the command            the reader writable;     made: kLinked; refused,
//                       connection, free;      kAnswerTimeout           none in time: kAlone
//                       the reader, unmade
//   kLinked             both; the reader in    the reader readable;     items: kLinked; an
//                       XREAD BLOCK 0, or      after a read of none     error, a bad or empty
//                       its next XREAD due     but items left out,      reply, a closed reader;
//                       (ask_at_); through     the time to ask again    WAIT's or ROLE's reply
//                       Sentinels, WAIT's or   (kPauseAfterLeftOut)     failing (Settle): kAlone
//                       ROLE's reply due
//                       (settle_by_)
//
// The catch-up's pipeline: AUTH (with a password), ROLE (through
// Sentinels: not a master is kAlone, NOT THE MASTER), SCRIPT LOAD; once the
// script's digest has come, every entry held (those held meanwhile too)
// offered by it, and the log read from its start (LogRead). An offer at
// Enter, in each state:
//   kAlone, kAskingSentinels: answered alone at once, as in kResolving and
//     kConnecting while the position is reported alone (a retry);
//   kResolving, kConnecting otherwise (the start's link-up, going on after
//     the prompt): the link is driven until it reaches kCatchingUp, then as
//     there;
//   kCatchingUp: the store script is added to the pipeline (through
//     Sentinels with WAIT or ROLE after it), and the catch-up driven until
//     its answer comes;
//   kConnectingReader, kLinked: the script by its digest on the command
//     connection (the script itself after NOSCRIPT), made again first when
//     the server closed it while idle, and once more when it is found
//     closed by the store, so that a server's `timeout` never makes an
//     entry be decided alone;
// each within kAnswerTimeout; no answer in time is kAlone, and the entry is
// held (a reply that comes after in the pipeline is taken and dropped).
//
// The start begins an attempt and drives it: the lookup and the connection
// within kAnswerTimeout, then the catch-up until kLinked or kAlone or until
// kStartLimit, all of it only until a signal comes (a SIGHUP or SIGTERM then
// ends the run at once, in the caller's wait). A lookup still going on at
// kAnswerTimeout is reported as NO DNS ANSWER and goes on; a connection not
// made by then is UNREACHABLE; a catch-up under way at kStartLimit goes on
// after the prompt.
//
// A host name is looked up at every attempt (host_lookup.hpp), so that a
// server that moved is found; both connections of one attempt go to the
// address it gave.
//
// Through Sentinels (redis-sentinel://), every attempt first asks them for
// the master (sentinel.hpp), and the start waits for them before its own
// bound begins. A failure once they have named a server (not the master,
// READONLY, no answer, the link lost) makes the next attempt at once, and
// the later ones as the retries go, at most kMaxSentinelRetryGap apart. A
// store answered STORED is on a replica too whenever the master counts one
// online: while ROLE (at the link-up, and after a store) or WAIT (after a
// store) said one is, the store is followed in its round trip by WAIT 1
// kReplicaWait, and an entry answered STORED is settled (Settle, before the
// next prompt, after the local journal's write) once a replica holds it or
// the wait is over; while none is, by ROLE instead, which costs no wait and
// says when one is back.
//
// What the link receives is the shared list's: every entry received is
// held. The local list's room is told by the caller (Start, StoredUnshared):
// every store, the catch-up's too, gives the script the least of
// kSharedCapacity and that room, so that the server never stores what the
// local list would refuse.

#ifndef TARNVELD_SHARE_REDIS_SHARED_LIST_HPP_
#define TARNVELD_SHARE_REDIS_SHARED_LIST_HPP_

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "share/contract.hpp"
#include "share/failure.hpp"
#include "share/host_lookup.hpp"
#include "share/reply.hpp"
#include "share/sentinel.hpp"
#include "share/shared_list.hpp"

namespace tarnveld::share {

class Connection;

inline constexpr std::chrono::milliseconds kAnswerTimeout{500};
// The start as a whole: the answer time for the connection, and a quarter
// second more for the catch-up, which a full list on a LAN needs a small
// part of.
inline constexpr std::chrono::milliseconds kStartLimit{750};
inline constexpr std::chrono::milliseconds kConnectTimeout{2000};
inline constexpr std::chrono::milliseconds kFirstRetryGap{250};
inline constexpr std::chrono::milliseconds kMaxRetryGap{5000};
// Through Sentinels the retries are at most this far apart: asking them
// costs little, and a failover is then found within half a second of it.
inline constexpr std::chrono::milliseconds kMaxSentinelRetryGap{500};
// How long a store through Sentinels waits for a replica to hold it.
inline constexpr std::chrono::milliseconds kReplicaWait{100};
// After a read of the log's new items that gave none but items left out.
inline constexpr std::chrono::milliseconds kPauseAfterLeftOut{100};

class RedisSharedList final : public SharedList {
 public:
  // REQUIRES: IsShareName(station).
  RedisSharedList(ShareAddress address, ShareCredentials credentials, std::string station);
  ~RedisSharedList() override;

  void Start(const std::vector<std::string>& held, int unshared) override;
  void StoredUnshared() override { ++unshared_; }
  Answer Offer(std::string_view entry) override;
  void Settle() override;
  WaitFor Watch() const override;
  void Service() override;
  std::vector<std::string> TakeReceived() override;
  int invalid_received() const override { return invalid_; }
  std::string alone_reason() const override;

  // The reason the link is down, in full; nothing while linked.
  const std::optional<LinkFailure>& failure() const { return failure_; }

 private:
  enum class State {
    kAlone,
    kAskingSentinels,
    kResolving,
    kConnecting,
    kCatchingUp,
    kConnectingReader,
    kLinked
  };
  // What a reply of the catch-up's pipeline answers, in the order sent.
  enum class Due { kAuth, kRole, kScript, kOffer, kTyped, kAfterTyped, kRange };
  using Clock = std::chrono::steady_clock;

  void Hold(std::string_view entry);
  void Receive(LogBatch batch);
  void Attempt();
  void Resolve(Endpoint server);
  void Connect(std::string numeric_host);
  std::vector<std::string> AfterStore() const;
  bool TakeAfterStore(const Reply& reply, LinkFailure* failure);
  ShareAddress Numeric() const;
  void BeginCatchUp();
  void ServiceCatchUp();
  bool CatchUpReply(const Reply& reply);
  void BeginReader();
  void ServiceLinked();
  bool AwaitNext(LinkFailure* failure);
  Answer OfferInCatchUp(std::string_view entry, Clock::time_point deadline);
  Answer Store(std::string_view entry, Clock::time_point deadline);
  bool Reconnect(Clock::time_point deadline, LinkFailure* failure);
  Answer Answered(std::string_view entry, const StoreAnswer& answer);
  void GoAlone(LinkFailure failure);
  int Capacity() const;
  std::vector<std::string> StoreArgs(std::string_view entry) const;

  const ShareAddress address_;
  const ShareCredentials credentials_;
  const std::string station_;
  const std::string entries_key_;
  const std::string log_key_;

  State state_ = State::kAlone;
  // kAskingSentinels
  std::unique_ptr<MasterSearch> search_;
  // kResolving
  std::unique_ptr<HostLookup> lookup_;
  // kConnecting on: what the attempt's lookup gave, and the connections
  std::string numeric_host_;
  std::unique_ptr<Connection> command_;
  std::unique_ptr<Connection> reader_;
  // kCatchingUp
  std::deque<Due> due_;
  std::optional<LogRead> log_read_;
  std::optional<StoreAnswer> typed_answer_;  // the answer an Offer waits for
  std::optional<StoreAnswer> typed_stored_;  // that answer, until WAIT's or ROLE's reply
  bool typed_waiting_ = false;               // an Offer waits for a kTyped reply
  // kLinked: the reader's AUTH reply still to come; the time to ask for
  // the log's next items, when it was not asked at once
  bool reader_auth_due_ = false;
  std::optional<Clock::time_point> ask_at_;
  // The deadline of the connection, the lookup or the next reply; the retry.
  Clock::time_point deadline_{};
  Clock::time_point retry_at_{};
  std::chrono::milliseconds retry_gap_ = kFirstRetryGap;
  std::optional<LinkFailure> failure_;

  // Across states.
  Endpoint server_;             // the attempt's server: the address's, or the master named
  int replicas_ = 0;            // online, as the master last said (through Sentinels)
  bool asked_at_once_ = false;  // since the last link-up
  // An offer answered STORED whose WAIT's or ROLE's reply is still to come
  // on the command connection (Settle), by then.
  std::optional<Clock::time_point> settle_by_;
  std::string last_id_;     // the last log item read
  std::string counted_id_;  // the newest item left out and counted
  int invalid_ = 0;
  int unshared_ = 0;
  std::vector<std::string> held_;  // in the order first held
  std::unordered_set<std::string> held_set_;
  std::vector<std::string> received_;
};

}  // namespace tarnveld::share

#endif  // TARNVELD_SHARE_REDIS_SHARED_LIST_HPP_
