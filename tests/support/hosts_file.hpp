// A host name of the test's own, in /etc/hosts as the system's resolver
// reads it, for the processes this test starts from now on: in the test's
// own mount namespace (private_mounts.hpp), /etc/hosts names kHostsFileName
// as 127.0.0.1, whatever the machine's file holds and whether it has one at
// all (a fresh minimal root has none; /etc is then overlaid with one).
//
// Needs root; available() says whether it was made, and why not. Its end
// unmounts it again.

#ifndef TARNVELD_TESTS_SUPPORT_HOSTS_FILE_HPP_
#define TARNVELD_TESTS_SUPPORT_HOSTS_FILE_HPP_

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "support/private_mounts.hpp"
#include "support/temp_dir.hpp"

namespace tarnveld::testing {

inline constexpr char kHostsFileName[] = "fieldday-club";

class HostsFile {
 public:
  HostsFile() {
    problem_ = EnterPrivateMounts();
    if (!problem_.empty()) return;
    const std::string line = std::string("127.0.0.1 ") + kHostsFileName + "\n";
    struct stat st;
    if (stat("/etc/hosts", &st) == 0) {
      std::ofstream(dir_.File("hosts")) << line;
      if (mount(dir_.File("hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
        problem_ = std::string("no bind mount on /etc/hosts: ") + std::strerror(errno);
        return;
      }
      mounted_ = "/etc/hosts";
      return;
    }
    // No file to mount on: /etc as it is, with a hosts file laid over it.
    const std::string upper = dir_.File("upper"), work = dir_.File("work");
    mkdir(upper.c_str(), 0755);
    mkdir(work.c_str(), 0755);
    std::ofstream(upper + "/hosts") << line;
    const std::string options = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
    if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
      problem_ = std::string("no /etc/hosts, and none can be laid over /etc here: ") +
                 std::strerror(errno);
      return;
    }
    mounted_ = "/etc";
  }
  ~HostsFile() {
    if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
  }
  HostsFile(const HostsFile&) = delete;
  HostsFile& operator=(const HostsFile&) = delete;

  bool available() const { return !mounted_.empty(); }
  const std::string& problem() const { return problem_; }

 private:
  TempDir dir_;
  std::string mounted_;  // what the end unmounts
  std::string problem_;
};

}  // namespace tarnveld::testing

// In a test: skips it when the hosts file cannot be made here.
#define TARNVELD_NEED_HOSTS_FILE(hosts)                          \
  do {                                                           \
    if (!(hosts).available()) GTEST_SKIP() << (hosts).problem(); \
  } while (false)

#endif  // TARNVELD_TESTS_SUPPORT_HOSTS_FILE_HPP_
