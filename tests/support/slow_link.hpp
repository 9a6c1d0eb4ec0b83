// Servers on 127.0.0.1 for the tests of the link: LoopbackServer, the
// base of the fake servers that are not Redis, and SlowLink, which stands
// between a position and a real redis-server as a slow link would.

#ifndef TARNVELD_TESTS_SUPPORT_SLOW_LINK_HPP_
#define TARNVELD_TESTS_SUPPORT_SLOW_LINK_HPP_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/redis_server.hpp"

namespace tarnveld::testing {

// A socket listening on 127.0.0.1 and a thread that serves it, with what
// the server keeps, until the object goes: the base of the fake servers.
class LoopbackServer {
 public:
  LoopbackServer() { listener_ = ListenOnLoopback(&port_); }
  virtual ~LoopbackServer() = default;
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  int port() const { return port_; }

 protected:
  // The last step of a derived server's constructor, and the first of its
  // destructor: the thread sees only a whole object.
  void Begin() {
    thread_ = std::thread([this] { Serve(); });
  }
  void End() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  virtual void Serve() = 0;

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};

 private:
  std::thread thread_;
};

// Between a position and a real server: what the server sends reaches the
// position `delay` after the server sent it, as on a slow link.
class SlowLink final : public LoopbackServer {
 public:
  SlowLink(int server_port, std::chrono::milliseconds delay)
      : server_port_(server_port), delay_(delay) {
    Begin();
  }
  ~SlowLink() override { End(); }

 private:
  struct Pair {
    int client;
    int server;
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>>
        late;  // to the client
  };
  void Serve() override {
    std::vector<Pair> pairs;
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (const Pair& p : pairs) {
        fds.push_back({p.client, POLLIN, 0});
        fds.push_back({p.server, POLLIN, 0});
      }
      poll(fds.data(), fds.size(), 1);
      if (fds[0].revents & POLLIN) {
        const int client = accept(listener_, nullptr, nullptr);
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(server_port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
        pairs.push_back({client, server, {}});
      }
      char buffer[65536];
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        Pair& p = pairs[i];
        if (fds[1 + 2 * i].revents & POLLIN) {
          const ssize_t n = read(p.client, buffer, sizeof buffer);
          if (n > 0) (void)!send(p.server, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
        }
        if (fds[2 + 2 * i].revents & POLLIN) {
          const ssize_t n = read(p.server, buffer, sizeof buffer);
          if (n > 0)
            p.late.emplace_back(std::chrono::steady_clock::now() + delay_, std::string(buffer, n));
        }
        while (!p.late.empty() && p.late.front().first <= std::chrono::steady_clock::now()) {
          const std::string& bytes = p.late.front().second;
          (void)!send(p.client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
          p.late.pop_front();
        }
      }
    }
    for (const Pair& p : pairs) {
      close(p.client);
      close(p.server);
    }
  }
  const int server_port_;
  const std::chrono::milliseconds delay_;
};

}  // namespace tarnveld::testing

#endif  // TARNVELD_TESTS_SUPPORT_SLOW_LINK_HPP_
