// A file system held in memory, for the fuzz targets: no disk is touched,
// and any one call can be made to fail.
//
// Paths are "dir/name" strings; directories exist only where Mkdir made
// them. Open files keep their contents through a rename or an unlink of
// their name, as on POSIX.

#ifndef TARNVELD_FUZZ_MEMORY_FILE_SYSTEM_HPP_
#define TARNVELD_FUZZ_MEMORY_FILE_SYSTEM_HPP_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dupelist/file_system.hpp"

namespace tarnveld::fuzzing {

class MemoryFileSystem final : public FileSystem {
 public:
  using Bytes = std::vector<std::uint8_t>;

  MemoryFileSystem() = default;
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

  void Mkdir(const std::string& path);
  // Creates or replaces a regular file.
  void Put(const std::string& path, Bytes bytes, mode_t mode = 0644);
  // The file's bytes; nullopt when there is none (or it is a directory).
  std::optional<Bytes> Get(const std::string& path) const;
  bool Exists(const std::string& path) const { return nodes_.count(path) != 0; }
  // Every name, directories included, sorted.
  std::vector<std::string> Names() const;
  // Descriptors not yet closed.
  std::size_t open_descriptors() const { return fds_.size(); }

  // Makes call number `n` (counting every call from now, from 1) fail with
  // -`error`; 0 fails none.
  void FailCall(int n, int error) {
    calls_ = 0;
    fail_at_ = n;
    fail_error_ = error;
  }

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

 private:
  struct Node {
    bool directory = false;
    mode_t mode = 0644;
    Bytes bytes;
  };
  struct Descriptor {
    std::shared_ptr<Node> node;
    bool readable = false;
    bool writable = false;
    bool append = false;
    std::size_t offset = 0;
  };

  // True when this call is the one to fail.
  bool Failing();
  bool ParentExists(const std::string& path) const;
  Descriptor* Find(int fd);

  std::map<std::string, std::shared_ptr<Node>> nodes_;
  std::map<int, Descriptor> fds_;
  int next_fd_ = 3;
  int calls_ = 0;
  int fail_at_ = 0;
  int fail_error_ = 0;
};

}  // namespace tarnveld::fuzzing

#endif  // TARNVELD_FUZZ_MEMORY_FILE_SYSTEM_HPP_
