// The test process's own mount namespace, whose mounts reach no other
// process of the machine: what a test mounts there (a resolv.conf, a hosts
// file) is seen by it and by the processes it starts from then on, and
// goes with it.

#ifndef TARNVELD_TESTS_SUPPORT_PRIVATE_MOUNTS_HPP_
#define TARNVELD_TESTS_SUPPORT_PRIVATE_MOUNTS_HPP_

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tarnveld::testing {

// Moves the process into a mount namespace of its own. Empty when done;
// otherwise why not, as a test's reason for skipping.
inline std::string EnterPrivateMounts() {
  if (geteuid() != 0) return "needs root (for mounts of its own)";
  if (unshare(CLONE_NEWNS) != 0) {
    return std::string("no mount namespace here: ") + std::strerror(errno);
  }
  // In a chroot whose root is no mount point this fails (EINVAL).
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("mounts not private here: ") + std::strerror(errno);
  }
  return {};
}

}  // namespace tarnveld::testing

#endif  // TARNVELD_TESTS_SUPPORT_PRIVATE_MOUNTS_HPP_
