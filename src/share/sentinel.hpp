// Finding the master through Redis Sentinels, for an address
// "redis-sentinel://..." (contract.hpp): the Sentinels are asked one after
// the other, in the order given, SENTINEL get-master-addr-by-name MASTER,
// each within kAnswerTimeout from its turn (its host's lookup and its
// connection included). The master is the address named by more than half
// of those listed (the search ends as soon as one is), or else, once each
// has had its turn, by more than half of those that named one: one
// Sentinel behind the others never decides alone.
// The server named is then asked ROLE by the link, which links only to a
// master. Only src/share/ uses it.
//
// Every reply is outside input: a master's address must be a host and a
// port in the address's own forms, and a ROLE reply shaped as ROLE gives
// one, or it is refused. Nothing a Sentinel or a server says is shown but
// through Printable().

#ifndef TARNVELD_SHARE_SENTINEL_HPP_
#define TARNVELD_SHARE_SENTINEL_HPP_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "share/contract.hpp"
#include "share/failure.hpp"
#include "share/reply.hpp"
#include "share/shared_list.hpp"

namespace tarnveld::share {

class Connection;
class HostLookup;

// The question asked of each Sentinel.
std::vector<std::string> MasterQuery(const std::string& master);

// A Sentinel's answer: the master's address, or none when it knows no
// master of that name (a nil reply). Nothing when the reply is not one the
// query gives, or names a host or port that is not in an address's form.
struct MasterAnswer {
  std::optional<Endpoint> master;
  friend bool operator==(const MasterAnswer&, const MasterAnswer&) = default;
};
std::optional<MasterAnswer> ParseMasterAnswer(const Reply& reply);

// A server's ROLE reply: a master, with the replicas it counts as online,
// or a replica or a Sentinel. Nothing when it is not shaped as ROLE's.
struct RoleAnswer {
  bool master = false;
  int replicas = 0;
  friend bool operator==(const RoleAnswer&, const RoleAnswer&) = default;
};
std::optional<RoleAnswer> ParseRoleReply(const Reply& reply);
// The same for a link, which goes on only with a master: nothing, with
// `*failure`, for an error reply (as FailureFromError), a reply not shaped
// as ROLE's (BAD REPLY) or a server that is not the master (NOT THE MASTER).
std::optional<RoleAnswer> MasterRole(const Reply& reply, LinkFailure* failure);

// One search for the master, asking each Sentinel in turn without ever
// waiting itself: the caller's wait watches what Watch() says and calls
// Service() when it is ready or its time has come.
class MasterSearch {
 public:
  // Asks the first at once, each within `answer_time` from its turn.
  // REQUIRES: !sentinels.empty(), IsShareName(master).
  MasterSearch(std::vector<Endpoint> sentinels, std::string master,
               std::chrono::milliseconds answer_time);
  ~MasterSearch();
  MasterSearch(const MasterSearch&) = delete;
  MasterSearch& operator=(const MasterSearch&) = delete;

  WaitFor Watch() const;

  // kDone: `*master` is the master's address. kFailed: no majority named
  // one; `*failure` is MASTER UNKNOWN when those that named one disagree,
  // or none did but one that answered knows no such master, else NO
  // SENTINEL ANSWERS, with what the last one did as detail.
  enum class Progress { kDone, kPending, kFailed };
  Progress Service(Endpoint* master, LinkFailure* failure);

 private:
  enum class Step { kResolving, kConnecting, kAsking };
  void Begin();
  bool Connect(const std::string& numeric_host);
  // This Sentinel said nothing useful: on to the next.
  void Skip(LinkFailure failure);
  // On to the next Sentinel.
  void Next();
  // Counts a Sentinel's naming of `master`: how many named it so far.
  std::size_t Vote(const Endpoint& master);
  // Reads and writes what is ready now. True while this Sentinel's turn
  // goes on; `*found` when it named the master.
  bool Advance(std::chrono::steady_clock::time_point now, std::optional<Endpoint>* found);

  const std::vector<Endpoint> sentinels_;
  const std::string master_;
  const std::chrono::milliseconds answer_time_;
  std::size_t turn_ = 0;
  Step step_ = Step::kResolving;
  std::chrono::steady_clock::time_point deadline_{};
  std::unique_ptr<HostLookup> lookup_;
  std::unique_ptr<Connection> connection_;
  bool unknown_ = false;  // a Sentinel answered that it knows no such master
  std::vector<std::pair<Endpoint, std::size_t>> named_;  // each address named, by how many
  LinkFailure last_;
};

// The same search for a program that may wait: each Sentinel within
// `answer_time`.
bool FindMaster(const std::vector<Endpoint>& sentinels, const std::string& master,
                std::chrono::milliseconds answer_time, Endpoint* found, LinkFailure* failure);

}  // namespace tarnveld::share

#endif  // TARNVELD_SHARE_SENTINEL_HPP_
