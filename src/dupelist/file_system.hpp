// The file layer under the list file, the journal and the list's lock: the
// few things they do with files, behind one interface so that tests can
// make any of them fail.
//
// Every call returns 0 (or a count) on success and the negated errno
// (-ENOSPC) on failure. The real layer retries a call that a signal
// interrupted (EINTR), so a failure is always a real one.

#ifndef TARNVELD_DUPELIST_FILE_SYSTEM_HPP_
#define TARNVELD_DUPELIST_FILE_SYSTEM_HPP_

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnveld {

// What a read found besides the bytes.
struct FileInfo {
  off_t size = 0;   // ReadFile: the number of bytes read; ReadPart: the file's length
  mode_t mode = 0;  // the permission bits, 07777
  uid_t owner = 0;
  gid_t group = 0;
};

// A file open for writing, written at its end. Destroying it closes it
// (errors ignored) if Close() was not called.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all `size` bytes at the end; a write that makes no progress is
  // -ENOSPC.
  virtual int Append(const void* data, std::size_t size) = 0;
  // Cuts the file to `size` bytes; appends go on from there.
  virtual int Truncate(off_t size) = 0;
  // The permission bits exactly (no umask), and the owner and group (-1
  // for either leaves it as it is).
  virtual int SetMode(mode_t mode) = 0;
  virtual int SetOwner(uid_t owner, gid_t group) = 0;
  // fsync(2): data and metadata on the disk. DataSync: fdatasync(2).
  virtual int Sync() = 0;
  virtual int DataSync() = 0;
  // Closes the file, once; a close that fails has still closed it.
  virtual int Close() = 0;
};

// Which file a name reaches, whatever its names (stat's st_dev, st_ino).
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// A file open for a lock (list_lock.hpp): an open-file-description lock
// (fcntl F_OFD_SETLK) on all of it, which holds on NFS too and which the
// kernel drops when the file is closed, however the process ends. Two opens
// of one file conflict even in one process. Destroying it closes it.
class LockFile {
 public:
  virtual ~LockFile() = default;
  // Takes the write lock without waiting: -EAGAIN where another open holds
  // one; -ENOLCK, -EOPNOTSUPP, -EINVAL and the like where the file system
  // or the kernel has no such locks.
  virtual int Lock() = 0;
  // Whether another open holds a lock on it (F_OFD_GETLK): for a file open
  // for reading only, on which none can be taken but one held can be seen.
  virtual int HeldElsewhere(bool* held) = 0;
  // At most `max_bytes` from its start.
  virtual int ReadText(std::size_t max_bytes, std::string* text) = 0;
  // Replaces what it holds with `text`.
  virtual int ReplaceText(const std::string& text) = 0;
  virtual int GetId(FileId* id) = 0;
  // How many names it has (hard links).
  virtual int CountLinks(std::uint64_t* links) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The whole of the regular file `path` and its FileInfo. -ENOENT when
  // nothing is there, -EISDIR for a directory, -EINVAL for anything else that
  // is not a regular file (a FIFO, a device), which is never waited on;
  // -EFBIG for a file longer than memory could hold.
  virtual int ReadFile(const std::string& path, std::vector<std::uint8_t>* bytes,
                       FileInfo* info) = 0;
  // At most `max_bytes` of the regular file `path` from byte `offset` on
  // (fewer where the file ends first; none past its end) and its FileInfo,
  // whose size is then the whole file's length: so that no more of a file is
  // read than is used, whatever its length. The same errors as ReadFile.
  virtual int ReadPart(const std::string& path, off_t offset, std::size_t max_bytes,
                       std::vector<std::uint8_t>* bytes, FileInfo* info) = 0;
  // Where the first byte of data at or after `offset` lies in the regular
  // file `path`, past a hole of a sparse file (lseek SEEK_DATA): the file's
  // length when only a hole follows; `offset` itself on a file system that
  // cannot tell. The same errors as ReadFile.
  virtual int SeekData(const std::string& path, off_t offset, off_t* data) = 0;
  // The length of the regular file `path`, without reading it; the same
  // errors as ReadFile.
  virtual int GetFileSize(const std::string& path, off_t* size) = 0;
  // A new file, never one that exists (-EEXIST), with `mode` less the umask.
  virtual int NewFile(const std::string& path, mode_t mode,
                      std::unique_ptr<WritableFile>* file) = 0;
  // An existing regular file, for appending at its end.
  virtual int OpenAppend(const std::string& path, std::unique_ptr<WritableFile>* file) = 0;
  // 0 when the existing file `path` may be opened for writing: -EACCES,
  // -EROFS and the like when not, -ENOENT when there is none.
  virtual int CheckWritable(const std::string& path) = 0;
  // rename(2), replacing `to`.
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // Renames only when `to` does not exist (-EEXIST otherwise).
  virtual int RenameNoReplace(const std::string& from, const std::string& to) = 0;
  // unlink(2).
  virtual int Remove(const std::string& path) = 0;
  // Flushes the directory `path` itself, so that names made or removed in it
  // last. File systems that cannot flush a directory give -EINVAL.
  virtual int SyncDirectory(const std::string& path) = 0;
  // The names in the directory `path`, "." and ".." left out, in no order.
  virtual int ListDirectory(const std::string& path, std::vector<std::string>* names) = 0;
  // The file `path` names once symbolic links are followed, so that a save
  // replaces the file and not a link to it; for a link whose file does not
  // exist (yet), the name it points to. -ENOENT when nothing is there.
  // A relative link is read from the link's own directory; nothing else of
  // the name is changed ("./a" stays "./a").
  virtual int ResolveLinks(const std::string& path, std::string* resolved) = 0;

  // How OpenLockFile opens: for reading and writing, a new file (0644 less
  // the umask), never one that exists (-EEXIST); for reading and writing,
  // an existing file (-ENOENT where there is none); for reading only.
  enum class LockOpen { kNew, kExisting, kReadOnly };
  // Opens `path` for a lock, never through a symbolic link and only a
  // regular file: -ELOOP for a link (one that points nowhere too), -EISDIR
  // for a directory, -EINVAL for anything else (a FIFO, a device, a
  // socket), each found before it is opened, so that nothing but a regular
  // file is ever opened.
  virtual int OpenLockFile(const std::string& path, LockOpen how,
                           std::unique_ptr<LockFile>* file) = 0;
  // Which file `path` names, a symbolic link itself and not its file.
  virtual int GetFileId(const std::string& path, FileId* id) = 0;
};

// The real calls.
class PosixFileSystem final : public FileSystem {
 public:
  int ReadFile(const std::string& path, std::vector<std::uint8_t>* bytes, FileInfo* info) override;
  int ReadPart(const std::string& path, off_t offset, std::size_t max_bytes,
               std::vector<std::uint8_t>* bytes, FileInfo* info) override;
  int SeekData(const std::string& path, off_t offset, off_t* data) override;
  int GetFileSize(const std::string& path, off_t* size) override;
  int NewFile(const std::string& path, mode_t mode, std::unique_ptr<WritableFile>* file) override;
  int OpenAppend(const std::string& path, std::unique_ptr<WritableFile>* file) override;
  int CheckWritable(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int RenameNoReplace(const std::string& from, const std::string& to) override;
  int Remove(const std::string& path) override;
  int SyncDirectory(const std::string& path) override;
  int ListDirectory(const std::string& path, std::vector<std::string>* names) override;
  int ResolveLinks(const std::string& path, std::string* resolved) override;
  int OpenLockFile(const std::string& path, LockOpen how, std::unique_ptr<LockFile>* file) override;
  int GetFileId(const std::string& path, FileId* id) override;
};

// Makes `call`, a system call that fails with -1 and errno, again for as
// long as a signal interrupts it (EINTR): its result, or the negated errno.
// Not for close(2), which must never be repeated.
template <typename Call>
auto RetryInterrupted(Call&& call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result >= 0) return result;
    if (errno != EINTR) return -errno;
  }
}

}  // namespace tarnveld

#endif  // TARNVELD_DUPELIST_FILE_SYSTEM_HPP_
