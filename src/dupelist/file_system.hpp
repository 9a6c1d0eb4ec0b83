// The file layer under the list file: the few POSIX calls it makes, behind
// one interface so that tests can make any call fail.
//
// Every call returns what the system call does, except that a failure comes
// back as the negated errno (-ENOSPC) instead of -1 and errno.

#ifndef TARNVELD_DUPELIST_FILE_SYSTEM_HPP_
#define TARNVELD_DUPELIST_FILE_SYSTEM_HPP_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace tarnveld {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // open(2): a descriptor, or -errno.
  virtual int Open(const std::string& path, int flags, mode_t mode) = 0;
  // pread(2): bytes read (0 at the end), or -errno.
  virtual ssize_t ReadAt(int fd, void* buffer, std::size_t size, off_t offset) = 0;
  // write(2): bytes written, or -errno.
  virtual ssize_t Write(int fd, const void* data, std::size_t size) = 0;
  // fstat(2), fchmod(2), fsync(2), close(2): 0 or -errno.
  virtual int Stat(int fd, struct stat* info) = 0;
  virtual int Chmod(int fd, mode_t mode) = 0;
  virtual int Sync(int fd) = 0;
  virtual int Close(int fd) = 0;
  // rename(2), replacing `to`: 0 or -errno.
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // Renames only when `to` does not exist (-EEXIST otherwise): 0 or -errno.
  virtual int RenameNoReplace(const std::string& from, const std::string& to) = 0;
  // unlink(2): 0 or -errno.
  virtual int Unlink(const std::string& path) = 0;

  // The file `path` names once symbolic links are followed, so that a save
  // replaces the file and not a link to it: 0 and `*resolved`, or -errno
  // (-ENOENT when nothing is there). A file layer without links gives the
  // path as it stands.
  virtual int ResolveLinks(const std::string& path, std::string* resolved) {
    *resolved = path;
    return 0;
  }
};

// The real calls.
class PosixFileSystem final : public FileSystem {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override;
  ssize_t ReadAt(int fd, void* buffer, std::size_t size, off_t offset) override;
  ssize_t Write(int fd, const void* data, std::size_t size) override;
  int Stat(int fd, struct stat* info) override;
  int Chmod(int fd, mode_t mode) override;
  int Sync(int fd) override;
  int Close(int fd) override;
  int Rename(const std::string& from, const std::string& to) override;
  int RenameNoReplace(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;
  int ResolveLinks(const std::string& path, std::string* resolved) override;
};

}  // namespace tarnveld

#endif  // TARNVELD_DUPELIST_FILE_SYSTEM_HPP_
