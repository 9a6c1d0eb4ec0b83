#include "dupelist/list_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "dupelist/durable_files.hpp"
#include "dupelist/file_system.hpp"

namespace tarnveld {

namespace {

// Enough tries for a run that ends, and another that starts, between each
// of ours.
constexpr int kLockAttempts = 100;

struct flock WholeFile(short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

// The process id the holder wrote, or 0.
pid_t ReadHolder(int fd) {
  char text[24] = {};
  const ssize_t n = RetryInterrupted([&] { return pread(fd, text, sizeof text - 1, 0); });
  if (n <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  if (end == text || (*end != '\n' && *end != '\0') || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

// Another run's lock on `fd`, for a file this one may only read: none can
// be taken, but one held can still be seen.
LockAttempt SeeOtherRun(int fd, int error) {
  LockAttempt attempt;
  attempt.error = error;
  struct flock lock = WholeFile(F_WRLCK);
  if (fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) {
    attempt.in_use = true;
    attempt.holder = ReadHolder(fd);
    attempt.error = 0;
  }
  return attempt;
}

// Whether `fd` is still the file of that name.
bool StillNamed(int fd, const std::string& path) {
  struct stat held = {};
  struct stat named = {};
  if (fstat(fd, &held) != 0 || lstat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void WriteHolder(int fd) {
  const std::string text = std::to_string(getpid()) + "\n";
  // Only a help to the refused run's message: a failure costs the pid.
  if (RetryInterrupted([&] { return ftruncate(fd, 0); }) == 0) {
    (void)RetryInterrupted([&] { return pwrite(fd, text.data(), text.size(), 0); });
  }
}

}  // namespace

ListLock::~ListLock() {
  // Removed while locked, so that no start can lock it and then find it
  // gone without seeing so.
  unlink(path_.c_str());
  close(fd_);
}

LockAttempt LockList(const std::string& directory) {
  const std::string path = JoinPath(directory, kLockFileName);
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    // Never through a symbolic link: the lock is this directory's.
    const int flags = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
    int fd = RetryInterrupted([&] { return open(path.c_str(), O_RDWR | O_CREAT | flags, 0644); });
    if (fd == -EACCES || fd == -EROFS || fd == -EPERM) {
      // A directory or lock file this run may not write: it can still see
      // a run that holds the list.
      const int error = fd;
      fd = RetryInterrupted([&] { return open(path.c_str(), O_RDONLY | flags); });
      if (fd < 0) return LockAttempt{nullptr, false, 0, error};
      LockAttempt seen = SeeOtherRun(fd, error);
      close(fd);
      // Another user's file that no run holds: where the directory lets
      // this run remove it, it makes its own.
      if (!seen.in_use && unlink(path.c_str()) == 0) continue;
      return seen;
    }
    if (fd < 0) return LockAttempt{nullptr, false, 0, fd};
    struct flock lock = WholeFile(F_WRLCK);
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      const int error = errno;
      LockAttempt refused;
      if (error == EAGAIN || error == EACCES) {
        refused.in_use = true;
        refused.holder = ReadHolder(fd);
      } else {
        refused.error = -error;
      }
      close(fd);
      return refused;
    }
    if (!StillNamed(fd, path)) {
      // The run that held it ended and removed it meanwhile.
      close(fd);
      continue;
    }
    WriteHolder(fd);
    LockAttempt held;
    held.lock.reset(new ListLock(fd, path));
    return held;
  }
  return LockAttempt{nullptr, false, 0, -EAGAIN};
}

}  // namespace tarnveld
