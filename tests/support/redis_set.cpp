/*
 * Brings up a group of replicating Redis servers with Sentinels over it, and finds out its state
 * by asking them. The constructor's order matters: the master's port goes into the replicas'
 * arguments and the Sentinels' lines, and the replicas are linked before a Sentinel starts. The
 * waits repeat a check through AwaitFor; the checks split a text reply into lines, and a port
 * found there is matched to an index in servers_.
 */
#include "support/redis_set.hpp"

#include <stdexcept>
#include <thread>

namespace tarnveld::testing {

namespace {

using Clock = std::chrono::steady_clock;

// The lines of `text` (RedisServer::Command joins an array's by "\n").
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = text.find('\n', from);
    // On the last line `end` is npos, and substr cuts the huge count to what is left. Empty
    // elements stay as empty lines, so a flat list keeps its pairs.
    lines.push_back(text.substr(from, end - from));
    if (end == std::string::npos) return lines;
    from = end + 1;
  }
}

// The value after `field` in a flat list of fields and values.
std::string Field(const std::vector<std::string>& lines, const std::string& field) {
  // Steps by two, so that a value equal to a field's name is not taken for the field. A one-line
  // reply, such as an error, gives an empty value.
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
    if (lines[i] == field) return lines[i + 1];
  }
  return {};
}

template <typename Done>
bool AwaitFor(std::chrono::milliseconds timeout, Done done) {
  const Clock::time_point give_up = Clock::now() + timeout;
  for (;;) {
    // Checked before the clock, so `done` runs at least once even with a zero timeout; a slow
    // check can run past the limit.
    if (done()) return true;
    if (Clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

RedisSet::RedisSet() {
  // Replicas are fed at once, not after the diskless sync's usual pause.
  const std::vector<std::string> quick{"--repl-diskless-sync-delay", "0"};
  RedisServer::Options master;
  master.append_only = true;
  master.more = quick;
  servers_.push_back(std::make_unique<RedisServer>(master));
  const std::string master_port = std::to_string(servers_[0]->port());
  for (int i = 1; i < kServers; ++i) {
    RedisServer::Options replica = master;
    replica.more.insert(replica.more.end(), {"--replicaof", "127.0.0.1", master_port});
    servers_.push_back(std::make_unique<RedisServer>(replica));
  }
  for (int i = 1; i < kServers; ++i) {
    if (!AwaitReplica(i, std::chrono::seconds(10))) {
      throw std::runtime_error("a replica did not link to its master within 10 s");
    }
  }
  RedisServer::Sentinel sentinel;
  const std::string m = kMaster;
  // The 2 that ends the monitor line is the quorum: two of the three Sentinels must find the
  // master down, so one stopped Sentinel does not prevent a failover.
  sentinel.lines = {
      "sentinel monitor " + m + " 127.0.0.1 " + master_port + " 2",
      // Down after 1 s without an answer, and a failover that stalls is
      // given up and begun again within 2 s: a test's failover takes seconds.
      // With less, a loaded machine's pause of a live master (a fork, an
      // fsync) passed for its death, and the failovers that followed cut
      // every position's link while a test typed.
      "sentinel down-after-milliseconds " + m + " 1000",
      "sentinel failover-timeout " + m + " 2000",
      "sentinel parallel-syncs " + m + " 2",
  };
  for (int i = 0; i < kSentinels; ++i)
    sentinels_.push_back(std::make_unique<RedisServer>(sentinel));
  const bool ready = AwaitFor(std::chrono::seconds(15), [&] {
    for (const auto& s : sentinels_) {
      const std::vector<std::string> fields = Lines(s->Command({"SENTINEL", "MASTER", m}));
      if (Field(fields, "num-slaves") != std::to_string(kServers - 1) ||
          Field(fields, "num-other-sentinels") != std::to_string(kSentinels - 1)) {
        return false;
      }
    }
    return true;
  });
  // When this throws, the destructor does not run, but members go in reverse order of declaration:
  // still the Sentinels before the servers.
  if (!ready) throw std::runtime_error("the Sentinels did not know each other within 15 s");
}

RedisSet::~RedisSet() {
  // The Sentinels first, so that none reconfigures a server as it goes.
  sentinels_.clear();
  servers_.clear();
}

std::string RedisSet::Address(const std::string& name) const {
  std::vector<int> ports;
  for (const auto& s : sentinels_) ports.push_back(s->port());
  return AddressOf(ports, name);
}

std::string RedisSet::AddressOf(const std::vector<int>& sentinel_ports, const std::string& name,
                                const std::string& master) const {
  std::string address = "redis-sentinel://";
  for (const int port : sentinel_ports) {
    if (address.back() != '/') address += ",";
    address += "127.0.0.1:" + std::to_string(port);
  }
  return address + "/" + name + "#" + master;
}

int RedisSet::Master() const {
  for (const auto& s : sentinels_) {
    if (!s->running()) continue;
    const std::vector<std::string> said =
        Lines(s->Command({"SENTINEL", "get-master-addr-by-name", kMaster}));
    // An address and a port make two lines; a nil is one, and the next Sentinel is asked. The
    // first to name a known port decides, without a vote.
    if (said.size() != 2) continue;
    for (int i = 0; i < kServers; ++i) {
      if (said[1] == std::to_string(servers_[i]->port())) return i;
    }
  }
  return -1;
}

int RedisSet::AwaitFailoverFrom(int old, std::chrono::milliseconds timeout) const {
  int now = -1;
  const bool moved = AwaitFor(timeout, [&] {
    // Reset each round, so that no index is left from a failed one. With no Sentinel running it
    // stays -1 and the wait lasts until its timeout.
    now = -1;
    for (const auto& s : sentinels_) {
      if (!s->running()) continue;
      const std::vector<std::string> said =
          Lines(s->Command({"SENTINEL", "get-master-addr-by-name", kMaster}));
      // One Sentinel that still names `old`, or gives no address, fails the whole round.
      if (said.size() != 2 || said[1] == std::to_string(servers_[old]->port())) return false;
      for (int i = 0; i < kServers; ++i) {
        if (said[1] == std::to_string(servers_[i]->port())) now = i;
      }
    }
    return now >= 0;
  });
  return moved ? now : -1;
}

bool RedisSet::AwaitReplica(int i, std::chrono::milliseconds timeout) const {
  return AwaitFor(timeout, [&] {
    const std::vector<std::string> role = Lines(servers_[i]->Command({"ROLE"}));
    // A replica's ROLE lists "slave", the master's address, its port, the link's state and an
    // offset, so role[3] is the state. A master's reply fails on role[0].
    return role.size() >= 4 && role[0] == "slave" && role[3] == "connected";
  });
}

std::string RedisSet::Describe(const std::string& key) const {
  std::string text;
  for (int i = 0; i < kServers; ++i) {
    const RedisServer& s = *servers_[i];
    text += "server " + std::to_string(i) + " at " + std::to_string(s.port());
    if (!s.running()) {
      text += ": not running\n";
      continue;
    }
    text += ": ROLE " + s.Command({"ROLE"}) + "\n  holds " + s.Command({"SMEMBERS", key}) +
            "\n  clients " + s.Command({"CLIENT", "LIST"}) + "\n";
  }
  for (int i = 0; i < kSentinels; ++i) {
    const RedisServer& s = *sentinels_[i];
    text += "Sentinel " + std::to_string(i) + " names " +
            (s.running() ? s.Command({"SENTINEL", "get-master-addr-by-name", kMaster}) : "-") +
            "\n";
  }
  return text;
}

}  // namespace tarnveld::testing
