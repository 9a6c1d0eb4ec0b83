// The lock a run holds on its list for as long as it runs, so that a second
// run on the same list cannot overwrite the first one's entries, nor append
// to its journal.
//
// It is a lock on "TARNVELD.LCK" in the run's directory (FileSystem's
// LockFile), a file of its own that no save replaces, and the file holds the
// holder's process id. The kernel drops the lock with the process however
// it ends, so a kill leaves no stale lock: only the file, which the next run
// takes over. A run that ends normally removes the file while it still
// holds the lock; a start that locked a file that was removed meanwhile
// (the name no longer reaches it) tries again, so two starts never both
// hold a lock.
//
// One list, one run, however it is reached: where TARNVELD.LST is a
// symbolic link, the run also locks TARNVELD.LCK in the directory of the
// file the link reaches, where a save writes (list_file.hpp), whether that
// file exists yet or not; and it locks the list file itself, which a hard
// link or a second path to it shares. A save replaces the list by a new
// file, on which this run holds no lock, but then the old file is no longer
// the one the name reaches; and another path to the same list then reaches
// the same directory's TARNVELD.LCK.
//
// Only a regular file is ever locked or opened: a TARNVELD.LCK that is a
// symbolic link (one that points nowhere too), a directory, a device or a
// FIFO refuses the start, which changes nothing; so does one that is a hard
// link, another name of a file (the list's, say) that the pid would
// overwrite.

#ifndef TARNVELD_DUPELIST_LIST_LOCK_HPP_
#define TARNVELD_DUPELIST_LIST_LOCK_HPP_

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "dupelist/file_system.hpp"

namespace tarnveld {

inline constexpr char kLockFileName[] = "TARNVELD.LCK";

class ListLock {
 public:
  // Removes the lock files this run made its own, then lets every lock go.
  ~ListLock();
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

  // One file locked.
  struct Held {
    std::string path;
    std::unique_ptr<LockFile> file;
    FileId id;
    bool remove = false;  // a TARNVELD.LCK, removed at the end; not the list
  };

 private:
  friend struct LockAttempt LockList(FileSystem& fs, const std::string& directory);
  explicit ListLock(FileSystem& fs) : fs_(fs) {}
  FileSystem& fs_;
  std::vector<Held> held_;
};

// What taking the lock came to.
struct LockAttempt {
  enum class Outcome {
    kHeld,        // the run holds its list
    kInUse,       // another run holds it: the start is refused
    kUnlocked,    // no lock can be taken here: the run goes on without one
    kNotRegular,  // `path` is not a regular file of its own: the start is refused
    kFailed,      // `path` could not be locked for another reason: refused
  };
  Outcome outcome = Outcome::kHeld;
  // Held until it is destroyed: for kHeld, and for kUnlocked what could be
  // locked.
  std::unique_ptr<ListLock> lock;
  pid_t holder = 0;  // kInUse: that run's process id; 0 where not known
  // For kUnlocked, kNotRegular and kFailed: the file, and the negated errno
  // (for kNotRegular, -EMLINK where it is a hard link).
  // A directory or file system that allows no lock (ENOLCK, EOPNOTSUPP), a
  // directory this run may not write to (EACCES, EROFS) and no room for the
  // file (ENOSPC, EDQUOT) are kUnlocked.
  std::string path;
  int error = 0;
};

// Takes the lock on the list in `directory`. A start that is refused
// changes nothing on the disk, but that a TARNVELD.LCK a killed run left
// (no run holds it) may be gone.
LockAttempt LockList(FileSystem& fs, const std::string& directory);

}  // namespace tarnveld

#endif  // TARNVELD_DUPELIST_LIST_LOCK_HPP_
