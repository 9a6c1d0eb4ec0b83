/*
 * Wraps a real file system so that a test can make a chosen call fail, run an action just before a
 * call, and read back a log of what was done. An operation first goes through Inject, which runs
 * due actions, logs the call and looks for a matching rule. If a rule matches, its error is
 * returned negated and, except for Close, the real operation is not run; otherwise the real one
 * runs and Made stores its result in the newest log entry. Opened files are wrapped in turn, so
 * their calls share the same log, count and rules.
 */
#include "support/faulty_file_system.hpp"

#include <algorithm>
#include <utility>

namespace tarnveld::testing {

// Keeps the path it was opened with because calls on an open file carry none, while the log and
// the rules by path need one. It refers back to the file system for the log and rules, so it must
// not outlive it.
class FaultyFileSystem::File final : public WritableFile {
 public:
  File(FaultyFileSystem& fs, std::string path, std::unique_ptr<WritableFile> real)
      : fs_(fs), path_(std::move(path)), real_(std::move(real)) {}

  int Append(const void* data, std::size_t size) override {
    // Rules hold positive error numbers and callers expect negative results, hence the sign
    // change. A rule with ENOSPC makes Append return -ENOSPC with nothing written to the real
    // file.
    if (const int e = fs_.Inject("Append", path_)) return -e;
    return fs_.Made(real_->Append(data, size));
  }
  int Truncate(off_t size) override {
    if (const int e = fs_.Inject("Truncate", path_)) return -e;
    return fs_.Made(real_->Truncate(size));
  }
  int SetMode(mode_t mode) override {
    if (const int e = fs_.Inject("SetMode", path_)) return -e;
    return fs_.Made(real_->SetMode(mode));
  }
  int SetOwner(uid_t owner, gid_t group) override {
    if (const int e = fs_.Inject("SetOwner", path_)) return -e;
    return fs_.Made(real_->SetOwner(owner, group));
  }
  int Sync() override {
    if (const int e = fs_.Inject("Sync", path_)) return -e;
    return fs_.Made(real_->Sync());
  }
  int DataSync() override {
    if (const int e = fs_.Inject("DataSync", path_)) return -e;
    return fs_.Made(real_->DataSync());
  }
  int Close() override {
    // A close that fails has closed all the same.
    const int e = fs_.Inject("Close", path_);
    const int r = real_->Close();
    // Returns without Made, which would overwrite the injected error in the log with the result of
    // the real close.
    if (e != 0) return -e;
    return fs_.Made(r);
  }

 private:
  FaultyFileSystem& fs_;
  std::string path_;
  std::unique_ptr<WritableFile> real_;
};

// Does for lock files what File does for writable ones. Both log explicit calls alone: destroying
// a wrapper releases the real object without adding to the log.
class FaultyFileSystem::Lockable final : public LockFile {
 public:
  Lockable(FaultyFileSystem& fs, std::string path, std::unique_ptr<LockFile> real)
      : fs_(fs), path_(std::move(path)), real_(std::move(real)) {}

  int Lock() override {
    // An injected failure here leaves the real lock untaken, so another holder can still get it.
    if (const int e = fs_.Inject("Lock", path_)) return -e;
    return fs_.Made(real_->Lock());
  }
  int HeldElsewhere(bool* held) override {
    // When a failure is injected, *held keeps whatever the caller had put there; the
    // out-parameters of the other methods are likewise left alone.
    if (const int e = fs_.Inject("HeldElsewhere", path_)) return -e;
    return fs_.Made(real_->HeldElsewhere(held));
  }
  int ReadText(std::size_t max_bytes, std::string* text) override {
    if (const int e = fs_.Inject("ReadText", path_)) return -e;
    return fs_.Made(real_->ReadText(max_bytes, text));
  }
  int ReplaceText(const std::string& text) override {
    if (const int e = fs_.Inject("ReplaceText", path_)) return -e;
    return fs_.Made(real_->ReplaceText(text));
  }
  int GetId(FileId* id) override {
    if (const int e = fs_.Inject("GetId", path_)) return -e;
    return fs_.Made(real_->GetId(id));
  }
  int CountLinks(std::uint64_t* links) override {
    if (const int e = fs_.Inject("CountLinks", path_)) return -e;
    return fs_.Made(real_->CountLinks(links));
  }

 private:
  FaultyFileSystem& fs_;
  std::string path_;
  std::unique_ptr<LockFile> real_;
};

// Counts calls of all names together, those on opened files included, starting from 1. A test can
// raise n step by step to fail each point of an operation in turn. Zero is not a valid n: it marks
// a rule that goes by name.
void FaultyFileSystem::FailNth(int n, int error) {
  rules_.push_back(Rule{n, "", false, error, false, ""});
}

// Hits the next call of that name after the rule is added, once; Inject then marks the rule used.
// Earlier calls in the log don't count.
void FaultyFileSystem::FailFirst(const std::string& name, int error) {
  rules_.push_back(Rule{0, name, false, error, false, ""});
}

void FaultyFileSystem::FailEvery(const std::string& name, int error) {
  rules_.push_back(Rule{0, name, true, error, false, ""});
}

// The path part may stand anywhere in the path. The other rules by name leave it empty, and an
// empty part is found in any path, so they match regardless of path.
void FaultyFileSystem::FailEveryOn(const std::string& name, const std::string& path_part,
                                   int error) {
  rules_.push_back(Rule{0, name, true, error, false, path_part});
}

// The count starts when the action is added, not at the start of the log: nth 1 means the next
// call of that name. The action runs once, and a count of zero or less never runs.
void FaultyFileSystem::Before(const std::string& name, int nth, std::function<void()> action) {
  actions_.push_back(Action{name, nth, std::move(action)});
}

std::vector<FileCall> FaultyFileSystem::CallsNamed(const std::string& name) const {
  std::vector<FileCall> calls;
  std::copy_if(log_.begin(), log_.end(), std::back_inserter(calls),
               [&](const FileCall& call) { return call.name == name; });
  return calls;
}

// Finds the earliest failure a rule caused. An error from the real file system is not marked as
// injected and is not reported here.
std::optional<FileCall> FaultyFileSystem::failed() const {
  const auto it =
      std::find_if(log_.begin(), log_.end(), [](const FileCall& call) { return call.injected; });
  if (it == log_.end()) return std::nullopt;
  return *it;
}

// Looks at the calls before the first injected failure, so a rename that was itself made to fail
// does not count. With no injected failure the search covers the whole log and tells whether any
// rename succeeded.
bool FaultyFileSystem::failed_after_rename() const {
  const auto failure =
      std::find_if(log_.begin(), log_.end(), [](const FileCall& call) { return call.injected; });
  return std::any_of(log_.begin(), failure, [](const FileCall& call) {
    return (call.name == "Rename" || call.name == "RenameNoReplace") && call.result == 0;
  });
}

// Judges by name alone, whatever the result, so a change that was made to fail still counts as
// attempted. A name missing from the list counts as a change: a new read-only operation must be
// added here, and OpenLockFile and OpenAppend count although they may change nothing.
bool FaultyFileSystem::ChangesAttempted() const {
  static const char* const kReadOnly[] = {
      "ReadFile",      "ReadPart",      "SeekData",      "GetFileSize", "CheckWritable",
      "ListDirectory", "ResolveLinks",  "SyncDirectory", "Close",       "GetFileId",
      "Lock",          "HeldElsewhere", "ReadText",      "GetId",       "CountLinks"};
  return std::any_of(log_.begin(), log_.end(), [](const FileCall& call) {
    return std::none_of(std::begin(kReadOnly), std::end(kReadOnly),
                        [&](const char* name) { return call.name == name; });
  });
}

int FaultyFileSystem::Inject(const std::string& name, const std::string& path,
                             const std::string& to) {
  for (Action& action : actions_) {
    // The countdown moves for matching names alone and stops at zero. With nth 2 the first call
    // takes it from 2 to 1, the second from 1 to 0, and the action runs then, before this call is
    // logged or carried out.
    if (action.name == name && action.countdown > 0 && --action.countdown == 0) action.run();
  }
  // Logged before the rules are tried, so that calls() already includes this call when it is
  // compared with nth.
  log_.push_back(FileCall{name, path, to});
  const int n = calls();
  for (Rule& rule : rules_) {
    // A numbered rule ignores name and path; the others need the name to be equal and the path to
    // contain the part. For renames the path tested is the source, not the target.
    const bool hit = rule.nth != 0 ? rule.nth == n
                                   : rule.name == name && (rule.every || !rule.used) &&
                                         path.find(rule.path_part) != std::string::npos;
    if (!hit) continue;
    rule.used = true;
    log_.back().result = -rule.error;
    log_.back().injected = true;
    // The first matching rule in the order added wins. Later rules are not marked used, so a
    // one-time rule behind it remains for a following call.
    return rule.error;
  }
  return 0;
}

// Writes to the newest entry, so no other call may be logged between an Inject and its Made.
int FaultyFileSystem::Made(int result) {
  log_.back().result = result;
  return result;
}

// On success the real file moves into a wrapper that takes its place in *file. On failure *file is
// left as the real call left it.
int FaultyFileSystem::Wrap(const std::string& path, int result,
                           std::unique_ptr<WritableFile>* file) {
  if (result == 0) *file = std::make_unique<File>(*this, path, std::move(*file));
  return Made(result);
}

int FaultyFileSystem::ReadFile(const std::string& path, std::vector<std::uint8_t>* bytes,
                               FileInfo* info) {
  if (const int e = Inject("ReadFile", path)) return -e;
  const int r = Made(real_.ReadFile(path, bytes, info));
  // Adds the size the vector has after the call, even if the read failed; an injected failure
  // returns earlier and adds nothing.
  bytes_read_ += bytes->size();
  return r;
}

int FaultyFileSystem::ReadPart(const std::string& path, off_t offset, std::size_t max_bytes,
                               std::vector<std::uint8_t>* bytes, FileInfo* info) {
  if (const int e = Inject("ReadPart", path)) return -e;
  const int r = Made(real_.ReadPart(path, offset, max_bytes, bytes, info));
  bytes_read_ += bytes->size();
  return r;
}

int FaultyFileSystem::SeekData(const std::string& path, off_t offset, off_t* data) {
  if (const int e = Inject("SeekData", path)) return -e;
  return Made(real_.SeekData(path, offset, data));
}

int FaultyFileSystem::GetFileSize(const std::string& path, off_t* size) {
  if (const int e = Inject("GetFileSize", path)) return -e;
  return Made(real_.GetFileSize(path, size));
}

int FaultyFileSystem::NewFile(const std::string& path, mode_t mode,
                              std::unique_ptr<WritableFile>* file) {
  if (const int e = Inject("NewFile", path)) return -e;
  return Wrap(path, real_.NewFile(path, mode, file), file);
}

int FaultyFileSystem::OpenAppend(const std::string& path, std::unique_ptr<WritableFile>* file) {
  if (const int e = Inject("OpenAppend", path)) return -e;
  return Wrap(path, real_.OpenAppend(path, file), file);
}

int FaultyFileSystem::CheckWritable(const std::string& path) {
  if (const int e = Inject("CheckWritable", path)) return -e;
  return Made(real_.CheckWritable(path));
}

int FaultyFileSystem::Rename(const std::string& from, const std::string& to) {
  // Both paths go into one log entry, the source as its path and the target as its second one.
  if (const int e = Inject("Rename", from, to)) return -e;
  return Made(real_.Rename(from, to));
}

int FaultyFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  if (const int e = Inject("RenameNoReplace", from, to)) return -e;
  return Made(real_.RenameNoReplace(from, to));
}

int FaultyFileSystem::Remove(const std::string& path) {
  if (const int e = Inject("Remove", path)) return -e;
  return Made(real_.Remove(path));
}

int FaultyFileSystem::SyncDirectory(const std::string& path) {
  if (const int e = Inject("SyncDirectory", path)) return -e;
  return Made(real_.SyncDirectory(path));
}

int FaultyFileSystem::ListDirectory(const std::string& path, std::vector<std::string>* names) {
  if (const int e = Inject("ListDirectory", path)) return -e;
  return Made(real_.ListDirectory(path, names));
}

int FaultyFileSystem::ResolveLinks(const std::string& path, std::string* resolved) {
  if (const int e = Inject("ResolveLinks", path)) return -e;
  return Made(real_.ResolveLinks(path, resolved));
}

int FaultyFileSystem::OpenLockFile(const std::string& path, LockOpen how,
                                   std::unique_ptr<LockFile>* file) {
  if (const int e = Inject("OpenLockFile", path)) return -e;
  const int r = Made(real_.OpenLockFile(path, how, file));
  // Wrapped here because Wrap takes writable files alone. Making the wrapper logs nothing, so
  // OpenLockFile stays the newest entry until the lock file is used.
  if (r == 0) *file = std::make_unique<Lockable>(*this, path, std::move(*file));
  return r;
}

int FaultyFileSystem::GetFileId(const std::string& path, FileId* id) {
  // Logged under a different name from GetId on an open lock file. Names are compared whole, so a
  // rule for one does not affect the other.
  if (const int e = Inject("GetFileId", path)) return -e;
  return Made(real_.GetFileId(path, id));
}

}  // namespace tarnveld::testing
