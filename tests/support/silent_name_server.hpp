// A name server that never answers, for the processes this test starts from
// now on: the test's own mount namespace, in which /etc/resolv.conf names
// a UDP socket on 127.53.x.y:53 that reads nothing. A host name outside
// /etc/hosts then waits in the system's resolver for many seconds, as it
// does on a network whose name server has gone.
//
// Needs root (mounts of its own, port 53); available() says whether it was
// made, and why not. Its end unmounts the file again.

#ifndef TARNVELD_TESTS_SUPPORT_SILENT_NAME_SERVER_HPP_
#define TARNVELD_TESTS_SUPPORT_SILENT_NAME_SERVER_HPP_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "support/private_mounts.hpp"
#include "support/temp_dir.hpp"

namespace tarnveld::testing {

// Not in /etc/hosts, so only the name server could answer for it.
inline constexpr char kSilentHostName[] = "fieldday-server";

class SilentNameServer {
 public:
  SilentNameServer() {
    problem_ = EnterPrivateMounts();
    if (!problem_.empty()) return;
    socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // An address of its own for each test process: tests run side by side.
    std::string at;
    for (unsigned n = static_cast<unsigned>(getpid());; ++n) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(53);
      address.sin_addr.s_addr = htonl((127u << 24) | (53u << 16) | (n & 0xffffu));
      if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        char text[INET_ADDRSTRLEN];
        at = inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
        break;
      }
      if (errno != EADDRINUSE || n - static_cast<unsigned>(getpid()) > 64) {
        problem_ = std::string("no socket on port 53: ") + std::strerror(errno);
        return;
      }
    }
    // Longer than any wait of the program: the resolver's own time-out
    // never answers first.
    std::ofstream(dir_.File("resolv.conf")) << "nameserver " << at << "\noptions timeout:30\n";
    if (mount(dir_.File("resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) !=
        0) {
      problem_ = std::string("no bind mount on /etc/resolv.conf: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SilentNameServer() {
    if (mounted_) umount2("/etc/resolv.conf", MNT_DETACH);
    if (socket_ >= 0) close(socket_);
  }
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;

  bool available() const { return mounted_; }
  const std::string& problem() const { return problem_; }

 private:
  TempDir dir_;
  int socket_ = -1;
  bool mounted_ = false;
  std::string problem_;
};

}  // namespace tarnveld::testing

// In a test: skips it when the silent name server cannot be made here.
#define TARNVELD_NEED_SILENT_NAME_SERVER(server)                   \
  do {                                                             \
    if (!(server).available()) GTEST_SKIP() << (server).problem(); \
  } while (false)

#endif  // TARNVELD_TESTS_SUPPORT_SILENT_NAME_SERVER_HPP_
