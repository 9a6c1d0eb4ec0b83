// A file system held in memory, for the fuzz targets: no disk is touched,
// and any one call can be made to fail.
//
// Paths are "dir/name" strings; directories exist only where Mkdir made
// them, and there are no links. An open file keeps its contents through a
// rename or a removal of its name, as on POSIX.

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
  // Files opened for writing and not yet closed.
  std::size_t open_descriptors() const { return open_files_; }

  // Makes call number `n` (counting every call from now, from 1, those of
  // the open files included) fail with -`error`; 0 fails none.
  void FailCall(int n, int error) {
    calls_ = 0;
    fail_at_ = n;
    fail_error_ = error;
  }

  int ReadFile(const std::string& path, Bytes* bytes, FileInfo* info) override;
  int ReadPart(const std::string& path, off_t offset, std::size_t max_bytes, Bytes* bytes,
               FileInfo* info) override;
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
  // The list's lock is taken by main, which no fuzzer runs: none here.
  int OpenLockFile(const std::string&, LockOpen, std::unique_ptr<LockFile>*) override {
    return -ENOLCK;
  }
  int GetFileId(const std::string&, FileId*) override { return -ENOLCK; }

 private:
  class File;
  struct Node {
    bool directory = false;
    mode_t mode = 0644;
    uid_t owner = 0;
    gid_t group = 0;
    Bytes bytes;
  };

  // True when this call is the one to fail.
  bool Failing();
  bool ParentExists(const std::string& path) const;
  std::shared_ptr<Node> Find(const std::string& path) const;

  std::map<std::string, std::shared_ptr<Node>> nodes_;
  std::size_t open_files_ = 0;
  int calls_ = 0;
  int fail_at_ = 0;
  int fail_error_ = 0;
};

}  // namespace tarnveld::fuzzing

#endif  // TARNVELD_FUZZ_MEMORY_FILE_SYSTEM_HPP_
