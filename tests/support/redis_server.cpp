#include "support/redis_server.hpp"

#include <gtest/gtest.h>
#include <hiredis.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

namespace tarnveld::testing {

namespace {

// The lowest port the kernel gives a connecting client its own end on.
int EphemeralLow() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  // The fallback also covers an unreadable file. The bound of 11000 leaves FreePort a wide choice:
  // at 11001 it still draws from 10000 to 11000, 1001 ports.
  return range >> low && low > 11000 ? low : 32768;
}

// A port that nothing on 127.0.0.1 holds now, below the range the kernel
// gives connecting clients: a server is started, and started again, on it
// later, and another test's client must not hold it as its own end
// meanwhile.
int FreePort() {
  static std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(10000, EphemeralLow() - 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int port = pick(random);
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // The bind is only a probe: the socket never listens, so closing it gives the port back at
    // once.
    const bool free = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (s >= 0) close(s);
    if (free) return port;
  }
  throw std::runtime_error("no free port");
}

// mkdtemp writes the chosen name over the X's in place, so pattern is the path to return. Removing
// the directory is up to the caller.
std::string FreshDirectory(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Nested arrays are flattened, one element a line: an array of "a" and nil gives "a", a newline
// and "(nil)".
std::string Text(const redisReply* reply) {
  if (reply == nullptr) return "(no reply)";
  switch (reply->type) {
    case REDIS_REPLY_INTEGER:
      return std::to_string(reply->integer);
    case REDIS_REPLY_NIL:
      return "(nil)";
    case REDIS_REPLY_ARRAY: {
      std::string out;
      for (std::size_t i = 0; i < reply->elements; ++i) {
        if (i > 0) out += "\n";
        out += Text(reply->element[i]);
      }
      return out;
    }
    // Status, error and string replies. An error comes back as its message, not as an exception,
    // and the explicit length keeps zero bytes.
    default:
      return std::string(reply->str, reply->len);
  }
}

// Calls `use` with the reply to `args`, on a connection of its own.
template <typename Use>
void WithReply(int port, const std::string& password, const std::vector<std::string>& args,
               Use use) {
  redisContext* c = redisConnectWithTimeout("127.0.0.1", port, timeval{5, 0});
  if (c == nullptr || c->err != 0) {
    if (c != nullptr) redisFree(c);
    // `use` runs exactly once on either path, so callers must handle a null reply.
    use(nullptr);
    return;
  }
  if (!password.empty()) {
    // The answer is dropped, since a refused password shows in the reply to the command itself.
    freeReplyObject(redisCommand(c, "AUTH %s", password.c_str()));
  }
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  for (const std::string& a : args) {
    argv.push_back(a.data());
    lengths.push_back(a.size());
  }
  auto* reply = static_cast<redisReply*>(
      redisCommandArgv(c, static_cast<int>(args.size()), argv.data(), lengths.data()));
  // The reply lives only during this call, so `use` must copy what it wants to keep.
  use(reply);
  if (reply != nullptr) freeReplyObject(reply);
  redisFree(c);
}

}  // namespace

// The caller owns the descriptor. On failure the result is -1, `port` is left alone and the test
// is marked failed but runs on.
int ListenOnLoopback(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The address still has port 0, so the kernel chooses one at bind, and getsockname then reads it
  // back.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ADD_FAILURE() << "no listening socket on 127.0.0.1";
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

std::string RedisServerProgram() {
  for (const char* path : {"/usr/bin/redis-server", "/usr/local/bin/redis-server"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

std::string RedisSentinelProgram() {
  for (const char* path : {"/usr/bin/redis-sentinel", "/usr/local/bin/redis-sentinel"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

RedisServer::RedisServer(Options options)
    : options_(std::move(options)),
      directory_(FreshDirectory("tarnveld-redis")),
      port_(FreePort()) {
  Launch();
}

RedisServer::RedisServer(Sentinel sentinel)
    : sentinel_(std::move(sentinel)),
      directory_(FreshDirectory("tarnveld-sentinel")),
      port_(FreePort()) {
  Launch();
}

// The process goes first, as it could still write into the directory. The error code keeps a
// failed removal from throwing out of the destructor.
RedisServer::~RedisServer() {
  Kill();
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::string RedisServer::Address(const std::string& name) const {
  return "redis://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

void RedisServer::Launch() {
  const std::string config = directory_ + "/sentinel.conf";
  std::vector<std::string> args{sentinel_ ? RedisSentinelProgram() : RedisServerProgram()};
  if (sentinel_) {
    // Sentinel rewrites this file with what it learns, so a restart that keeps data must not
    // overwrite it.
    if (!std::filesystem::exists(config)) {
      std::ofstream out(config);
      for (const std::string& line : sentinel_->lines) out << line << "\n";
    }
    args.push_back(config);
  }
  args.insert(args.end(),
              {"--port", std::to_string(port_), "--bind", "127.0.0.1", "--dir", directory_,
               "--logfile", directory_ + "/redis.log", "--daemonize", "no"});
  if (!sentinel_) {
    // With append_only, each write is synced before its reply, so an acknowledged write outlives
    // even Kill.
    args.insert(args.end(), {"--save", "", "--appendonly", options_.append_only ? "yes" : "no",
                             "--appendfsync", "always"});
  }
  if (!options_.password.empty()) {
    args.push_back("--requirepass");
    args.push_back(options_.password);
  }
  args.insert(args.end(), options_.more.begin(), options_.more.end());
  // These pointers lead into the strings of args, which must not change from here on.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The death signal set below follows the forking thread, not the whole process: a server
  // launched from a helper thread dies when that thread ends.
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Dies with the test, whatever ends it, and holds none of its files
    // (a pty's master among them).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close_range(3, ~0U, 0);
    execv(argv[0], argv.data());
    // _exit skips the test's exit handlers and buffered output, which the child inherited as
    // copies.
    _exit(127);
  }
  pid_ = pid;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < give_up) {
    bool up = false;
    WithReply(port_, options_.password, {"PING"},
              [&](const redisReply* r) { up = r != nullptr && Text(r) == "PONG"; });
    if (up) return;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has reaped the child, so its pid may be reused and must not be signalled again.
      pid_ = -1;
      throw std::runtime_error(args[0] + " ended at start; see " + directory_ + "/redis.log");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // When a constructor called Launch, the throw means no destructor will run to end the process.
  Kill();
  throw std::runtime_error(args[0] + " did not answer within 10 s");
}

// SIGKILL works on a frozen server too, and the wait ensures it is gone before Start takes the
// port again.
void RedisServer::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Lets the server shut down in order. Thaw a frozen one first: SIGTERM stays pending while it is
// stopped, and the wait has no limit.
void RedisServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// The kernel still accepts connections for a stopped server, but a Command sent meanwhile waits
// until Thaw.
void RedisServer::Freeze() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void RedisServer::Thaw() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

// A running server is killed, not stopped, so call Stop first for an orderly end. Without
// keep_data a Sentinel's configuration goes too, and Launch writes it afresh.
void RedisServer::Start(bool keep_data) {
  Kill();
  if (!keep_data) {
    for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
      if (entry.path().filename() != "redis.log") std::filesystem::remove_all(entry.path());
    }
  }
  Launch();
}

std::string RedisServer::Command(const std::vector<std::string>& args) const {
  std::string text;
  WithReply(port_, options_.password, args, [&](const redisReply* r) { text = Text(r); });
  return text;
}

// Sorted because a set has no order of its own. A missing key, an error and a failed connection
// all give an empty result.
std::vector<std::string> RedisServer::Members(const std::string& key) const {
  std::vector<std::string> members;
  WithReply(port_, options_.password, {"SMEMBERS", key}, [&](const redisReply* r) {
    if (r == nullptr || r->type != REDIS_REPLY_ARRAY) return;
    for (std::size_t i = 0; i < r->elements; ++i) members.push_back(Text(r->element[i]));
  });
  std::sort(members.begin(), members.end());
  return members;
}

std::vector<std::string> RedisServer::LogEntries(const std::string& key) const {
  std::vector<std::string> entries;
  WithReply(port_, options_.password, {"XRANGE", key, "-", "+"}, [&](const redisReply* r) {
    if (r == nullptr || r->type != REDIS_REPLY_ARRAY) return;
    for (std::size_t i = 0; i < r->elements; ++i) {
      // Each stream element is a pair of id and field list. The list alternates names and values,
      // so "n", "1", "entry", "K1A" yields "K1A" at f = 2.
      const redisReply* fields = r->element[i]->element[1];
      for (std::size_t f = 0; f + 1 < fields->elements; f += 2) {
        if (Text(fields->element[f]) == "entry") entries.push_back(Text(fields->element[f + 1]));
      }
    }
  });
  return entries;
}

}  // namespace tarnveld::testing
