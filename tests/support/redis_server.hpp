// A real redis-server for a test: started on 127.0.0.1 at a free port, its
// files in a directory of its own, stopped by its pid when the object goes.
// Kill() and Start() again give a server that died and came back, with its
// data (appendonly yes) or without.
//
// Tests that need one begin with TARNVELD_NEED_REDIS_SERVER(), which skips
// the test when redis-server is not installed.

#ifndef TARNVELD_TESTS_SUPPORT_REDIS_SERVER_HPP_
#define TARNVELD_TESTS_SUPPORT_REDIS_SERVER_HPP_

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnveld::testing {

// The path of redis-server, or empty when it is not installed.
std::string RedisServerProgram();
// The path of redis-sentinel, or empty when it is not installed.
std::string RedisSentinelProgram();

// A socket listening on 127.0.0.1 at a free port, for a server that is not
// Redis; its port in `*port`. -1 (and a test failure) when there is none.
int ListenOnLoopback(int* port);

#define TARNVELD_NEED_REDIS_SERVER()                                                 \
  do {                                                                               \
    if (::tarnveld::testing::RedisServerProgram().empty()) {                         \
      GTEST_SKIP() << "redis-server is not installed (Debian package redis-server)"; \
    }                                                                                \
  } while (0)

class RedisServer {
 public:
  struct Options {
    bool append_only = false;       // appendonly yes, appendfsync always
    std::string password;           // requirepass, when not empty
    std::vector<std::string> more;  // further arguments, "--name", "value", ...
  };
  // A Sentinel (redis-sentinel) instead, its configuration file made of
  // these lines at the first start; it rewrites the file as it learns.
  struct Sentinel {
    std::vector<std::string> lines;
  };

  // Starts it in a fresh directory, waiting until it answers PING (it
  // throws std::runtime_error when it does not within 10 s).
  explicit RedisServer(Options options);
  RedisServer() : RedisServer(Options{}) {}
  explicit RedisServer(Sentinel sentinel);
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  int port() const { return port_; }
  // "redis://127.0.0.1:PORT/NAME".
  std::string Address(const std::string& name) const;
  const std::string& directory() const { return directory_; }

  // SIGKILL, and waits for it: nothing is saved beyond what it wrote.
  void Kill();
  // SIGTERM, and waits for it.
  void Stop();
  // SIGSTOP and SIGCONT: a server that stops answering for a while.
  void Freeze();
  void Thaw();
  // Starts it again on the same port and directory; `keep_data` false
  // removes its files first, so that it comes back empty.
  void Start(bool keep_data = true);
  bool running() const { return pid_ > 0; }

  // Runs one command (binary-safe arguments) and returns the reply as text:
  // a string, status or error as it is ("ERR ..." for an error), an integer
  // in decimal, nil as "(nil)", an array as its elements joined by "\n".
  std::string Command(const std::vector<std::string>& args) const;
  // The members of a set, sorted.
  std::vector<std::string> Members(const std::string& key) const;
  // The "entry" fields of a stream's items, in order.
  std::vector<std::string> LogEntries(const std::string& key) const;

 private:
  void Launch();

  Options options_;
  std::optional<Sentinel> sentinel_;
  std::string directory_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace tarnveld::testing

#endif  // TARNVELD_TESTS_SUPPORT_REDIS_SERVER_HPP_
