// A real set of Redis servers watched by Sentinels, for a test: a master,
// two replicas of it and three Sentinels, each on 127.0.0.1 at a free port
// in a directory of its own (redis_server.hpp), each stopped by its pid
// when the set goes. The Sentinels fail over within a second or two of the
// master's loss (small down-after-milliseconds and failover-timeout).
//
// Tests that need one begin with TARNVELD_NEED_REDIS_SENTINEL(), which
// skips the test when redis-server or redis-sentinel is not installed.

#ifndef TARNVELD_TESTS_SUPPORT_REDIS_SET_HPP_
#define TARNVELD_TESTS_SUPPORT_REDIS_SET_HPP_

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/redis_server.hpp"

namespace tarnveld::testing {

#define TARNVELD_NEED_REDIS_SENTINEL()                                                    \
  do {                                                                                    \
    if (::tarnveld::testing::RedisServerProgram().empty() ||                              \
        ::tarnveld::testing::RedisSentinelProgram().empty()) {                            \
      GTEST_SKIP() << "redis-server or redis-sentinel is not installed (Debian packages " \
                      "redis-server and redis-sentinel)";                                 \
    }                                                                                     \
  } while (0)

class RedisSet {
 public:
  static constexpr int kServers = 3;
  static constexpr int kSentinels = 3;
  // The name the Sentinels watch the master by.
  static constexpr char kMaster[] = "tarnveld";

  // Starts the servers, server(0) the master, and the Sentinels, and waits
  // until every Sentinel knows both replicas and the other Sentinels, so
  // that a failover can begin at once (it throws std::runtime_error when
  // that takes more than 15 s).
  RedisSet();
  ~RedisSet();
  RedisSet(const RedisSet&) = delete;
  RedisSet& operator=(const RedisSet&) = delete;

  RedisServer& server(int i) { return *servers_.at(i); }
  RedisServer& sentinel(int i) { return *sentinels_.at(i); }

  // "redis-sentinel://127.0.0.1:P1,127.0.0.1:P2,127.0.0.1:P3/NAME#tarnveld",
  // or with the Sentinels' ports given.
  std::string Address(const std::string& name) const;
  std::string AddressOf(const std::vector<int>& sentinel_ports, const std::string& name,
                        const std::string& master = kMaster) const;

  // The server the running Sentinels name as the master now (its index),
  // -1 when none answers.
  int Master() const;
  // Waits until every running Sentinel names a master other than server
  // `old`, and returns it; -1 after `timeout`.
  int AwaitFailoverFrom(int old, std::chrono::milliseconds timeout) const;
  // Waits until server `i` says it is a replica whose link to its master is
  // up; false after `timeout`.
  bool AwaitReplica(int i, std::chrono::milliseconds timeout) const;
  // What each server says it is, holds in `key` and is linked to, and
  // whom each Sentinel names: for a failure's message.
  std::string Describe(const std::string& key) const;

 private:
  std::vector<std::unique_ptr<RedisServer>> servers_;
  std::vector<std::unique_ptr<RedisServer>> sentinels_;
};

}  // namespace tarnveld::testing

#endif  // TARNVELD_TESTS_SUPPORT_REDIS_SET_HPP_
