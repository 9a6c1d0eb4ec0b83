// The shared list on a Redis server, as contract.hpp lays it out.
//
// Two connections: one for the store script and the catch-up, whose every
// answer must come within kAnswerTimeout or the position works alone; and
// one that waits in XREAD BLOCK for the log's new items, whose socket the
// program's one wait watches. Nothing here waits on its own except for
// those answers: a connection is made in the background, and a retry is a
// time the wait wakes at, at most kMaxRetryGap after the last attempt.
//
// At every link-up: log in, load the script, offer every entry held, read
// the log from the start, then wait for what comes after it.

#ifndef TARNVELD_SHARE_REDIS_SHARED_LIST_HPP_
#define TARNVELD_SHARE_REDIS_SHARED_LIST_HPP_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "share/contract.hpp"
#include "share/failure.hpp"
#include "share/reply.hpp"
#include "share/shared_list.hpp"

namespace tarnveld::share {

class Connection;

inline constexpr std::chrono::milliseconds kAnswerTimeout{500};
inline constexpr std::chrono::milliseconds kConnectTimeout{2000};
inline constexpr std::chrono::milliseconds kFirstRetryGap{250};
inline constexpr std::chrono::milliseconds kMaxRetryGap{5000};

class RedisSharedList final : public SharedList {
 public:
  // REQUIRES: IsShareName(station).
  RedisSharedList(ShareAddress address, ShareCredentials credentials, std::string station);
  ~RedisSharedList() override;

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
  enum class State { kAlone, kConnecting, kLinked };
  using Clock = std::chrono::steady_clock;

  void Hold(std::string_view entry);
  void Receive(LogBatch batch);
  void Attempt();
  bool LinkUp(LinkFailure* failure);
  bool LoadScript(LinkFailure* failure);
  bool OfferHeld(LinkFailure* failure);
  bool StartReader(LinkFailure* failure);
  bool AwaitNext(LinkFailure* failure);
  static bool CheckStoreReply(const std::optional<Reply>& reply, LinkFailure* failure);
  void GoAlone(LinkFailure failure);
  std::vector<std::string> StoreArgs(std::string_view entry, bool by_sha) const;

  const ShareAddress address_;
  const ShareCredentials credentials_;
  const std::string station_;
  const std::string entries_key_;
  const std::string log_key_;

  State state_ = State::kAlone;
  std::unique_ptr<Connection> command_;
  std::unique_ptr<Connection> reader_;
  std::string sha_;
  std::string last_id_;
  Clock::time_point connect_by_{};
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
