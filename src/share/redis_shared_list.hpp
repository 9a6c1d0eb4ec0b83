// The shared list on a Redis server, as contract.hpp lays it out.
//
// Two connections: one for the store script and the catch-up, and one that
// waits in XREAD BLOCK for the log's new items. An offer at Enter is the one
// wait here: its answer must come within kAnswerTimeout or the position
// works alone. Everything else goes through the caller's one wait: a
// connection is made in the background, the catch-up is sent as one
// pipeline whose replies are read as they come (none may be more than
// kAnswerTimeout after the one before), and a retry is a time the wait
// wakes at, at most kMaxRetryGap after the last attempt.
//
// A host name is looked up in the same wait (host_lookup.hpp), at every
// attempt, so that a server that moved is found; both connections of one
// attempt go to the address it gave. A start waits for the lookup and the
// connection together no longer than for a connection alone.
//
// At every link-up: log in, load the script, offer every entry held (those
// held meanwhile too), read the log from the start in batches, then wait
// for what comes after it.
//
// Through Sentinels (redis-sentinel://), every attempt first asks them for
// the master (sentinel.hpp), in the same wait, and the catch-up asks the
// server named for its ROLE before anything is offered: only a master is
// linked to. A failure once the Sentinels have named a server (not the
// master, READONLY, no answer, the link lost) makes the next attempt at
// once, and the later ones as the retries go, at most
// kMaxSentinelRetryGap apart. While the master counts
// replicas online, each store is followed in its pipeline by WAIT 1
// kReplicaWait, so that STORED comes once a replica holds the entry too;
// while it counts none, by ROLE instead, which costs no wait and says when
// one is back.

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
inline constexpr std::chrono::milliseconds kConnectTimeout{2000};
inline constexpr std::chrono::milliseconds kFirstRetryGap{250};
inline constexpr std::chrono::milliseconds kMaxRetryGap{5000};
// Through Sentinels the retries are at most this far apart: asking them
// costs little, and a failover is then found within half a second of it.
inline constexpr std::chrono::milliseconds kMaxSentinelRetryGap{500};
// How long a store through Sentinels waits for a replica to hold it.
inline constexpr std::chrono::milliseconds kReplicaWait{100};

class RedisSharedList final : public SharedList {
 public:
  // REQUIRES: IsShareName(station).
  RedisSharedList(ShareAddress address, ShareCredentials credentials, std::string station);
  ~RedisSharedList() override;

  // Waits for the link-up, as a start may: up to kAnswerTimeout for the
  // connection, and as long as the catch-up's answers keep coming.
  void Start(const std::vector<std::string>& held) override;
  Answer Offer(std::string_view entry) override;
  LinkWait Watch() const override;
  void Service() override;
  std::vector<std::string> TakeReceived() override;
  int invalid_received() const override { return static_cast<int>(invalid_ids_.size()); }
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
  enum class Due { kAuth, kRole, kScript, kOffer, kRange };
  using Clock = std::chrono::steady_clock;

  void Hold(std::string_view entry);
  void Receive(LogBatch batch);
  void Attempt(std::chrono::milliseconds connect_timeout);
  void Resolve(Endpoint server);
  void Connect(std::string numeric_host);
  std::vector<std::string> AfterStore() const;
  bool TakeAfterStore(const Reply& reply, LinkFailure* failure);
  ShareAddress Numeric() const;
  void BeginCatchUp();
  void AppendOffer(const std::string& entry);
  void ServiceCatchUp();
  bool CatchUpReply(const Reply& reply);
  void BeginReader();
  void ServiceLinked();
  bool AwaitNext(LinkFailure* failure);
  void GoAlone(LinkFailure failure);
  std::vector<std::string> StoreArgs(std::string_view entry, bool by_sha) const;
  void AppendRange(const std::string& start);

  const ShareAddress address_;
  const ShareCredentials credentials_;
  const std::string station_;
  const std::string entries_key_;
  const std::string log_key_;

  State state_ = State::kAlone;
  std::unique_ptr<MasterSearch> search_;
  Endpoint server_;  // the attempt's server: the address's, or the master named
  int replicas_ = 0;  // that the master counts online, as it last said
  bool asked_at_once_ = false;  // since the last link-up
  std::unique_ptr<HostLookup> lookup_;
  std::string numeric_host_;  // what the attempt's lookup gave
  std::chrono::milliseconds connect_timeout_{kConnectTimeout};
  std::optional<std::chrono::steady_clock::time_point> start_by_;  // while Start() waits
  std::unique_ptr<Connection> command_;
  std::unique_ptr<Connection> reader_;
  std::string sha_;
  std::string last_id_;
  std::deque<Due> due_;            // the catch-up's replies still to come
  std::vector<std::string> late_;  // held while the catch-up ran: offered at its end
  std::size_t range_items_ = 0;    // the log's items the catch-up has read
  bool reader_auth_due_ = false;   // the reader's AUTH reply still to come
  Clock::time_point deadline_{};   // of the connection or the next reply
  Clock::time_point retry_at_{};
  std::chrono::milliseconds retry_gap_ = kFirstRetryGap;
  std::optional<LinkFailure> failure_;

  std::vector<std::string> held_;  // in the order first held
  std::unordered_set<std::string> held_set_;
  std::vector<std::string> received_;
  std::unordered_set<std::string> invalid_ids_;
};

}  // namespace tarnveld::share

#endif  // TARNVELD_SHARE_REDIS_SHARED_LIST_HPP_
