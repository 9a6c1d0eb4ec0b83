#include "dupelist/file_system.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tarnveld {

namespace {

int Status(int result) { return result < 0 ? -errno : result; }
ssize_t Count(ssize_t result) { return result < 0 ? -errno : result; }

}  // namespace

int PosixFileSystem::Open(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return Status(fd);
}

ssize_t PosixFileSystem::ReadAt(int fd, void* buffer, std::size_t size, off_t offset) {
  ssize_t n;
  do {
    n = pread(fd, buffer, size, offset);
  } while (n < 0 && errno == EINTR);
  return Count(n);
}

ssize_t PosixFileSystem::Write(int fd, const void* data, std::size_t size) {
  ssize_t n;
  do {
    n = write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  return Count(n);
}

int PosixFileSystem::Stat(int fd, struct stat* info) { return Status(fstat(fd, info)); }

int PosixFileSystem::Chmod(int fd, mode_t mode) { return Status(fchmod(fd, mode)); }

int PosixFileSystem::Sync(int fd) { return Status(fsync(fd)); }

int PosixFileSystem::Close(int fd) { return Status(close(fd)); }

int PosixFileSystem::Rename(const std::string& from, const std::string& to) {
  return Status(rename(from.c_str(), to.c_str()));
}

int PosixFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -errno;
  // A file system without the flag: a hard link fails on an existing name
  // just the same.
  if (link(from.c_str(), to.c_str()) != 0) return -errno;
  return Status(unlink(from.c_str()));
}

int PosixFileSystem::Unlink(const std::string& path) { return Status(unlink(path.c_str())); }

int PosixFileSystem::ResolveLinks(const std::string& path, std::string* resolved) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return -errno;
  *resolved = real;
  std::free(real);
  return 0;
}

}  // namespace tarnveld
