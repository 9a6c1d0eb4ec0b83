// The real file layer with faults on demand, for tests on a temporary
// directory: every call, those of the files it opens included, is counted
// and recorded, and any of them can be made to fail with a chosen errno
// without doing anything (a Close that fails has still closed, as close(2)).
//
//   FaultyFileSystem fs;
//   fs.FailNth(7, EIO);                  // the 7th call, whatever it is
//   fs.FailFirst("Sync", ENOSPC);        // the first Sync of any file
//   fs.FailEvery("Rename", EROFS);       // every Rename
//
// Calls are named as the interface names them: "ReadFile", "ReadPart",
// "SeekData", "GetFileSize",
// "NewFile", "OpenAppend", "CheckWritable", "Rename", "RenameNoReplace",
// "Remove", "SyncDirectory", "ListDirectory", "ResolveLinks",
// "OpenLockFile", "GetFileId", and for an open file "Append", "Truncate",
// "SetMode", "SetOwner", "Sync", "DataSync", "Close", for a lock file
// "Lock", "HeldElsewhere", "ReadText", "ReplaceText", "GetId",
// "CountLinks". Closing a file by destroying it is no call.

#ifndef TARNVELD_TESTS_SUPPORT_FAULTY_FILE_SYSTEM_HPP_
#define TARNVELD_TESTS_SUPPORT_FAULTY_FILE_SYSTEM_HPP_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dupelist/file_system.hpp"

namespace tarnveld::testing {

// One call as the double saw it.
struct FileCall {
  std::string name;  // "Append"
  std::string path;  // the file or directory; for an open file's calls, the
                     // name it was opened by; for a rename, `from`
  std::string to;    // a rename's target
  int result = 0;    // what the caller got
  bool injected = false;
};

class FaultyFileSystem final : public FileSystem {
 public:
  FaultyFileSystem() = default;
  FaultyFileSystem(const FaultyFileSystem&) = delete;
  FaultyFileSystem& operator=(const FaultyFileSystem&) = delete;

  // Call number `n`, counted from 1 over all calls.
  void FailNth(int n, int error);
  // The first call named `name` from now on, or every one.
  void FailFirst(const std::string& name, int error);
  void FailEvery(const std::string& name, int error);
  // Every call named `name` on a path that contains `path_part`.
  void FailEveryOn(const std::string& name, const std::string& path_part, int error);
  // Runs `action` just before the `nth` call named `name` (counted from 1
  // from now on) is made or failed: to change the disk in the middle of a
  // run, as an operator freeing space would.
  void Before(const std::string& name, int nth, std::function<void()> action);

  int calls() const { return static_cast<int>(log_.size()); }
  // The bytes that ReadFile and ReadPart gave, all told.
  std::uintmax_t bytes_read() const { return bytes_read_; }
  const std::vector<FileCall>& log() const { return log_; }
  // The calls named `name`, in order.
  std::vector<FileCall> CallsNamed(const std::string& name) const;
  // The first call that was made to fail, if any.
  std::optional<FileCall> failed() const;
  // Whether a rename had been made, and succeeded, before the first failure.
  bool failed_after_rename() const;
  // Whether any call that can change the disk was made: NewFile,
  // OpenAppend, Rename, RenameNoReplace, Remove, OpenLockFile, ReplaceText,
  // and every call of an open file but Close.
  bool ChangesAttempted() const;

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

 private:
  class File;
  class Lockable;
  struct Rule {
    int nth = 0;       // or
    std::string name;  // with
    bool every = false;
    int error = 0;
    bool used = false;
    std::string path_part;
  };
  struct Action {
    std::string name;
    int countdown = 0;
    std::function<void()> run;
  };

  // Records the call; the errno to fail it with, or 0 to make it.
  int Inject(const std::string& name, const std::string& path, const std::string& to = "");
  // Records what a made call returned.
  int Made(int result);
  int Wrap(const std::string& path, int result, std::unique_ptr<WritableFile>* file);

  PosixFileSystem real_;
  std::vector<Rule> rules_;
  std::vector<Action> actions_;
  std::vector<FileCall> log_;
  std::uintmax_t bytes_read_ = 0;
};

}  // namespace tarnveld::testing

#endif  // TARNVELD_TESTS_SUPPORT_FAULTY_FILE_SYSTEM_HPP_
