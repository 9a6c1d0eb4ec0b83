// The lock a run holds on the list in its directory for as long as it runs,
// so that a second run there cannot overwrite the first one's entries, nor
// append to its journal.
//
// It is an open-file-description lock (fcntl F_OFD_SETLK, which holds on
// NFS too) on "TARNVELD.LCK", a file of its own that no save replaces, and
// the file holds the holder's process id. The kernel drops the lock with
// the process however it ends, so a kill leaves no stale lock: only the
// file, which the next run takes over. A run that ends normally removes the
// file while it still holds the lock; a start that locked a file that was
// removed meanwhile (its inode is no longer the name's) tries again, so two
// starts never both hold a lock.

#ifndef TARNVELD_DUPELIST_LIST_LOCK_HPP_
#define TARNVELD_DUPELIST_LIST_LOCK_HPP_

#include <sys/types.h>

#include <memory>
#include <string>

namespace tarnveld {

inline constexpr char kLockFileName[] = "TARNVELD.LCK";

class ListLock {
 public:
  // Removes the lock file, then lets the lock go.
  ~ListLock();
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

 private:
  friend struct LockAttempt LockList(const std::string& directory);
  ListLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// What taking the lock came to.
struct LockAttempt {
  std::unique_ptr<ListLock> lock;  // held for as long as it lives
  bool in_use = false;             // another run holds it
  pid_t holder = 0;                // that run's process id; 0 where it is not known
  // The negated errno where the lock could not be taken for another reason
  // (a directory the program may not write to, a file system without such
  // locks); no other run can then be told apart.
  int error = 0;
};

// Takes the lock on the list in `directory`. A start that is refused
// changes nothing on the disk.
LockAttempt LockList(const std::string& directory);

}  // namespace tarnveld

#endif  // TARNVELD_DUPELIST_LIST_LOCK_HPP_
