#include "dupelist/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tarnveld {

namespace {

// close(2) releases the descriptor even when it fails, also with EINTR, so
// it is never repeated. The data that matters was flushed before.
int CloseOnce(int fd) {
  if (close(fd) == 0 || errno == EINTR) return 0;
  return -errno;
}

// Regular files only; `info` is what fstat or stat gave.
int RegularOnly(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return 0;
  return S_ISDIR(info.st_mode) ? -EISDIR : -EINVAL;
}

// Opens `path` with `flags` (and O_CLOEXEC, O_NOCTTY) and keeps it only
// where it is a regular file: its descriptor and what fstat says of it into
// `st`, or the negated errno.
int OpenRegular(const std::string& path, int flags, mode_t mode, struct stat* st) {
  const int fd =
      RetryInterrupted([&] { return open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode); });
  if (fd < 0) return fd;
  int r = RetryInterrupted([&] { return fstat(fd, st); });
  if (r == 0) r = RegularOnly(*st);
  if (r < 0) {
    CloseOnce(fd);
    return r;
  }
  return fd;
}

// Opens the regular file `path` for reading and calls `body` with its
// descriptor and what fstat says of it: body's result, or the negated errno
// of the open. Non-blocking, so that opening a FIFO of that name cannot wait
// for a writer; it is refused once fstat has said what it is.
template <typename Body>
int WithRegularFile(const std::string& path, Body&& body) {
  struct stat st = {};
  const int fd = OpenRegular(path, O_RDONLY | O_NONBLOCK, 0, &st);
  if (fd < 0) return fd;
  const int r = body(fd, st);
  CloseOnce(fd);  // only read: nothing to lose
  return r;
}

void SetInfo(const struct stat& st, off_t size, FileInfo* info) {
  info->size = size;
  info->mode = st.st_mode & 07777;
  info->owner = st.st_uid;
  info->group = st.st_gid;
}

class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) CloseOnce(fd_);
  }
  PosixWritableFile(const PosixWritableFile&) = delete;
  PosixWritableFile& operator=(const PosixWritableFile&) = delete;

  int Append(const void* data, std::size_t size) override {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
      const ssize_t n = RetryInterrupted([&] { return write(fd_, p, size); });
      if (n < 0) return static_cast<int>(n);
      if (n == 0) return -ENOSPC;
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return 0;
  }
  // The file is open with O_APPEND, so the next write goes to the new end.
  int Truncate(off_t size) override {
    return RetryInterrupted([&] { return ftruncate(fd_, size); });
  }
  int SetMode(mode_t mode) override {
    return RetryInterrupted([&] { return fchmod(fd_, mode); });
  }
  int SetOwner(uid_t owner, gid_t group) override {
    return RetryInterrupted([&] { return fchown(fd_, owner, group); });
  }
  int Sync() override {
    return RetryInterrupted([&] { return fsync(fd_); });
  }
  int DataSync() override {
    return RetryInterrupted([&] { return fdatasync(fd_); });
  }
  int Close() override {
    if (fd_ < 0) return -EBADF;
    const int fd = fd_;
    fd_ = -1;
    return CloseOnce(fd);
  }

 private:
  int fd_;
};

int OpenForWriting(const std::string& path, int flags, mode_t mode,
                   std::unique_ptr<WritableFile>* file) {
  struct stat info = {};
  const int fd = OpenRegular(path, O_WRONLY | O_APPEND | flags, mode, &info);
  if (fd < 0) return fd;
  *file = std::make_unique<PosixWritableFile>(fd);
  return 0;
}

// Of what lstat found, only a regular file may be locked.
int LockableOnly(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return -ELOOP;
  return RegularOnly(info);
}

class PosixLockFile final : public LockFile {
 public:
  explicit PosixLockFile(int fd) : fd_(fd) {}
  ~PosixLockFile() override { CloseOnce(fd_); }
  PosixLockFile(const PosixLockFile&) = delete;
  PosixLockFile& operator=(const PosixLockFile&) = delete;

  int Lock() override {
    struct flock lock = WholeFile();
    const int r = RetryInterrupted([&] { return fcntl(fd_, F_OFD_SETLK, &lock); });
    // Both mean another holds it (fcntl(2)).
    return r == -EACCES ? -EAGAIN : r;
  }
  int HeldElsewhere(bool* held) override {
    struct flock lock = WholeFile();
    const int r = RetryInterrupted([&] { return fcntl(fd_, F_OFD_GETLK, &lock); });
    if (r == 0) *held = lock.l_type != F_UNLCK;
    return r;
  }
  int ReadText(std::size_t max_bytes, std::string* text) override {
    text->assign(max_bytes, '\0');
    const ssize_t n = RetryInterrupted([&] { return pread(fd_, text->data(), max_bytes, 0); });
    text->resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return n < 0 ? static_cast<int>(n) : 0;
  }
  int ReplaceText(const std::string& text) override {
    if (const int r = RetryInterrupted([&] { return ftruncate(fd_, 0); }); r < 0) return r;
    const ssize_t n = RetryInterrupted([&] { return pwrite(fd_, text.data(), text.size(), 0); });
    if (n < 0) return static_cast<int>(n);
    return static_cast<std::size_t>(n) == text.size() ? 0 : -ENOSPC;
  }
  int GetId(FileId* id) override {
    struct stat info = {};
    const int r = RetryInterrupted([&] { return fstat(fd_, &info); });
    if (r == 0) *id = FileId{info.st_dev, info.st_ino};
    return r;
  }
  int CountLinks(std::uint64_t* links) override {
    struct stat info = {};
    const int r = RetryInterrupted([&] { return fstat(fd_, &info); });
    if (r == 0) *links = info.st_nlink;
    return r;
  }

 private:
  // A write lock on the whole file, however long it grows.
  static struct flock WholeFile() {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
  }

  int fd_;
};

}  // namespace

int PosixFileSystem::ReadFile(const std::string& path, std::vector<std::uint8_t>* bytes,
                              FileInfo* info) {
  return WithRegularFile(path, [&](int fd, const struct stat& st) {
    bytes->clear();
    // A file larger than memory can hold, whatever the width of size_t.
    if (static_cast<std::uintmax_t>(st.st_size) >= bytes->max_size()) return -EFBIG;
    // One read more than the size, to see the end (or a file still growing).
    bytes->resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t have = 0;
    int r = 0;
    for (;;) {
      if (have == bytes->size()) bytes->resize(bytes->size() * 2);
      const ssize_t n =
          RetryInterrupted([&] { return read(fd, bytes->data() + have, bytes->size() - have); });
      if (n < 0) {
        r = static_cast<int>(n);
        break;
      }
      if (n == 0) break;
      have += static_cast<std::size_t>(n);
    }
    bytes->resize(r == 0 ? have : 0);
    SetInfo(st, static_cast<off_t>(have), info);
    return r;
  });
}

int PosixFileSystem::ReadPart(const std::string& path, off_t offset, std::size_t max_bytes,
                              std::vector<std::uint8_t>* bytes, FileInfo* info) {
  return WithRegularFile(path, [&](int fd, const struct stat& st) {
    // Compared as off_t: a size_t of 32 bits would cut a length of 4 GiB
    // or more to its low bits (a 64 GiB file to none at all).
    const off_t left = st.st_size > offset ? st.st_size - offset : 0;
    const std::size_t wanted =
        static_cast<std::uintmax_t>(left) < max_bytes ? static_cast<std::size_t>(left) : max_bytes;
    bytes->assign(wanted, 0);
    std::size_t have = 0;
    int r = 0;
    while (have < bytes->size()) {
      const ssize_t n = RetryInterrupted([&] {
        return pread(fd, bytes->data() + have, bytes->size() - have,
                     offset + static_cast<off_t>(have));
      });
      if (n < 0) {
        r = static_cast<int>(n);
        break;
      }
      if (n == 0) break;  // shorter since
      have += static_cast<std::size_t>(n);
    }
    bytes->resize(r == 0 ? have : 0);
    SetInfo(st, st.st_size, info);
    return r;
  });
}

int PosixFileSystem::SeekData(const std::string& path, off_t offset, off_t* data) {
  return WithRegularFile(path, [&](int fd, const struct stat& st) {
    const off_t found = lseek(fd, offset, SEEK_DATA);
    if (found >= 0) {
      *data = found;
    } else if (errno == ENXIO) {
      *data = std::max(offset, st.st_size);  // only a hole from here
    } else {
      *data = offset;  // the file system cannot tell
    }
    return 0;
  });
}

int PosixFileSystem::GetFileSize(const std::string& path, off_t* size) {
  struct stat info = {};
  int r = RetryInterrupted([&] { return stat(path.c_str(), &info); });
  if (r == 0) r = RegularOnly(info);
  if (r == 0) *size = info.st_size;
  return r;
}

int PosixFileSystem::NewFile(const std::string& path, mode_t mode,
                             std::unique_ptr<WritableFile>* file) {
  return OpenForWriting(path, O_CREAT | O_EXCL, mode, file);
}

int PosixFileSystem::OpenAppend(const std::string& path, std::unique_ptr<WritableFile>* file) {
  // Non-blocking, so that a FIFO of that name cannot wait for a reader.
  return OpenForWriting(path, O_NONBLOCK, 0, file);
}

int PosixFileSystem::CheckWritable(const std::string& path) {
  // As the effective user, who would open it.
  return RetryInterrupted([&] { return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS); });
}

int PosixFileSystem::Rename(const std::string& from, const std::string& to) {
  return RetryInterrupted([&] { return rename(from.c_str(), to.c_str()); });
}

int PosixFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  const int r = RetryInterrupted(
      [&] { return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE); });
  if (r != -EINVAL && r != -ENOSYS && r != -ENOTSUP) return r;
  // A file system without the flag: a hard link fails on an existing name
  // just the same.
  if (const int linked = RetryInterrupted([&] { return link(from.c_str(), to.c_str()); });
      linked < 0) {
    return linked;
  }
  return Remove(from);
}

int PosixFileSystem::Remove(const std::string& path) {
  return RetryInterrupted([&] { return unlink(path.c_str()); });
}

int PosixFileSystem::SyncDirectory(const std::string& path) {
  const int fd = RetryInterrupted(
      [&] { return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) return fd;
  const int r = RetryInterrupted([&] { return fsync(fd); });
  CloseOnce(fd);
  return r;
}

int PosixFileSystem::ListDirectory(const std::string& path, std::vector<std::string>* names) {
  const int fd = RetryInterrupted(
      [&] { return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) return fd;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int r = -errno;
    CloseOnce(fd);
    return r;
  }
  names->clear();
  int r = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      r = -errno;
      break;
    }
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  closedir(dir);
  if (r < 0) names->clear();
  return r;
}

int PosixFileSystem::ResolveLinks(const std::string& path, std::string* resolved) {
  // As many links as the kernel follows before it gives ELOOP.
  constexpr int kMaxLinks = 40;
  std::string name = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat info = {};
    if (const int r = RetryInterrupted([&] { return lstat(name.c_str(), &info); }); r < 0) {
      // Where a link points to nothing (yet), that is the file's name.
      if (r != -ENOENT || links == 0) return r;
      *resolved = name;
      return 0;
    }
    if (!S_ISLNK(info.st_mode)) {
      *resolved = name;
      return 0;
    }
    std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
    for (;;) {
      const ssize_t n =
          RetryInterrupted([&] { return readlink(name.c_str(), target.data(), target.size()); });
      if (n < 0) return static_cast<int>(n);
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        break;
      }
      target.resize(target.size() * 2);  // the link changed meanwhile
    }
    if (target.empty()) return -ENOENT;
    if (target.front() != '/') {
      const std::size_t slash = name.rfind('/');
      if (slash != std::string::npos) target = name.substr(0, slash + 1) + target;
    }
    name = target;
  }
  return -ELOOP;
}

int PosixFileSystem::OpenLockFile(const std::string& path, LockOpen how,
                                  std::unique_ptr<LockFile>* file) {
  // What lies there is looked at first: a device may act on being opened.
  struct stat named = {};
  if (const int r = RetryInterrupted([&] { return lstat(path.c_str(), &named); }); r == 0) {
    if (const int kind = LockableOnly(named); kind < 0) return kind;
    if (how == LockOpen::kNew) return -EEXIST;
  } else if (r != -ENOENT || how != LockOpen::kNew) {
    return r;
  }
  // Never through a link, nor waiting on a FIFO put there meanwhile.
  int flags = O_NOFOLLOW | O_NONBLOCK;
  flags |= how == LockOpen::kReadOnly ? O_RDONLY : O_RDWR;
  if (how == LockOpen::kNew) flags |= O_CREAT | O_EXCL;
  struct stat held = {};
  const int fd = OpenRegular(path, flags, 0644, &held);
  if (fd < 0) return fd;
  *file = std::make_unique<PosixLockFile>(fd);
  return 0;
}

int PosixFileSystem::GetFileId(const std::string& path, FileId* id) {
  struct stat info = {};
  const int r = RetryInterrupted([&] { return lstat(path.c_str(), &info); });
  if (r == 0) *id = FileId{info.st_dev, info.st_ino};
  return r;
}

}  // namespace tarnveld
