/*
 * Keeps the whole file system as one map from full path to shared node; a directory is a node with
 * a flag set, and its children are found by comparing names. Opening for writing hands out a File
 * that shares the node with the map, so the contents stay reachable through it after the name
 * goes. Every FileSystem and WritableFile call defined here passes through Failing() exactly once,
 * so that a failure can be aimed at a call by its number. Mkdir, Put, Get and Names set up and
 * inspect, and are not counted.
 */
#include "memory_file_system.hpp"

#include <algorithm>
#include <cerrno>

namespace tarnveld::fuzzing {

// A file open for writing: its node, which outlives a rename or removal.
class MemoryFileSystem::File final : public WritableFile {
 public:
  // Raises the open count once; Close() lowers it again, or the destructor when Close() was not
  // called.
  File(MemoryFileSystem& fs, std::shared_ptr<Node> node) : fs_(fs), node_(std::move(node)) {
    ++fs_.open_files_;
  }
  ~File() override {
    // A null node means Close() has already lowered the count; lowering it twice would wrap the
    // unsigned counter.
    if (node_) --fs_.open_files_;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  int Append(const void* data, std::size_t size) override {
    // Asked before the node is checked, so a call on a closed file is counted too, and a failing
    // call appends nothing.
    if (fs_.Failing()) return -fs_.fail_error_;
    if (!node_) return -EBADF;
    const auto* p = static_cast<const std::uint8_t*>(data);
    node_->bytes.insert(node_->bytes.end(), p, p + size);
    return 0;
  }
  int Truncate(off_t size) override {
    if (fs_.Failing()) return -fs_.fail_error_;
    if (!node_) return -EBADF;
    if (size < 0) return -EINVAL;
    // Growing fills with zeros, as ftruncate(2) does: 3 bytes truncated to 5 end in two zeros.
    node_->bytes.resize(static_cast<std::size_t>(size), 0);
    return 0;
  }
  int SetMode(mode_t mode) override {
    if (fs_.Failing()) return -fs_.fail_error_;
    if (!node_) return -EBADF;
    // Drops the file type bits and keeps the permission, set-id and sticky ones: 0100644 becomes
    // 0644.
    node_->mode = mode & 07777;
    return 0;
  }
  int SetOwner(uid_t owner, gid_t group) override {
    if (fs_.Failing()) return -fs_.fail_error_;
    if (!node_) return -EBADF;
    // An id of -1 leaves that one as it is, as in chown(2).
    if (owner != static_cast<uid_t>(-1)) node_->owner = owner;
    if (group != static_cast<gid_t>(-1)) node_->group = group;
    return 0;
  }
  int Sync() override { return Flush(); }
  int DataSync() override { return Flush(); }
  int Close() override {
    // Closed even when the close reports an error, as close(2).
    const bool open = node_ != nullptr;
    if (open) --fs_.open_files_;
    node_.reset();
    if (fs_.Failing()) return -fs_.fail_error_;
    return open ? 0 : -EBADF;
  }

 private:
  int Flush() {
    if (fs_.Failing()) return -fs_.fail_error_;
    return node_ ? 0 : -EBADF;
  }

  // Held by reference, so the file system must outlive the Files it hands out.
  MemoryFileSystem& fs_;
  std::shared_ptr<Node> node_;
};

void MemoryFileSystem::Mkdir(const std::string& path) {
  auto node = std::make_shared<Node>();
  node->directory = true;
  node->mode = 0755;
  nodes_[path] = node;
}

// Replacing makes a new node and leaves the old one untouched, so a File already open on this path
// goes on with the former bytes.
void MemoryFileSystem::Put(const std::string& path, Bytes bytes, mode_t mode) {
  auto node = std::make_shared<Node>();
  node->mode = mode;
  node->bytes = std::move(bytes);
  nodes_[path] = node;
}

std::optional<MemoryFileSystem::Bytes> MemoryFileSystem::Get(const std::string& path) const {
  const auto node = Find(path);
  if (!node || node->directory) return std::nullopt;
  return node->bytes;
}

std::vector<std::string> MemoryFileSystem::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, node] : nodes_) names.push_back(name);
  return names;
}

// After FailCall(3, EIO) calls 1 and 2 pass, the third matches and fails, and the fourth passes
// again because the count has moved on. While fail_at_ is 0 nothing is counted. An operation that
// asked twice would shift the numbers of those after it.
bool MemoryFileSystem::Failing() { return fail_at_ != 0 && ++calls_ == fail_at_; }

bool MemoryFileSystem::ParentExists(const std::string& path) const {
  // The parent of "a/b/c" is "a/b"; a path without a slash needs no parent.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return true;
  const auto node = Find(path.substr(0, slash));
  return node && node->directory;
}

std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::Find(const std::string& path) const {
  const auto it = nodes_.find(path);
  return it == nodes_.end() ? nullptr : it->second;
}

int MemoryFileSystem::ReadFile(const std::string& path, Bytes* bytes, FileInfo* info) {
  if (Failing()) return -fail_error_;
  const auto node = Find(path);
  if (!node) return -ENOENT;
  if (node->directory) return -EISDIR;
  *bytes = node->bytes;
  info->size = static_cast<off_t>(node->bytes.size());
  info->mode = node->mode;
  info->owner = node->owner;
  info->group = node->group;
  return 0;
}

int MemoryFileSystem::ReadPart(const std::string& path, off_t offset, std::size_t max_bytes,
                               Bytes* bytes, FileInfo* info) {
  // ReadFile does the counting and the error checks; info->size stays the size of the whole file,
  // not of the part.
  if (const int r = ReadFile(path, bytes, info); r < 0) return r;
  // With 10 bytes, offset 8 and max_bytes 5, from is 8 and to is 8 + min(5, 2) = 10, so two bytes
  // are left. An offset past the end is cut to the size and gives an empty part, and taking the
  // minimum before adding keeps a huge max_bytes from overflowing.
  const std::size_t from = std::min(bytes->size(), static_cast<std::size_t>(offset));
  const std::size_t to = from + std::min(max_bytes, bytes->size() - from);
  *bytes = Bytes(bytes->begin() + static_cast<std::ptrdiff_t>(from),
                 bytes->begin() + static_cast<std::ptrdiff_t>(to));
  return 0;
}

int MemoryFileSystem::SeekData(const std::string& path, off_t offset, off_t* data) {
  off_t size = 0;
  if (const int r = GetFileSize(path, &size); r < 0) return r;
  *data = offset;  // no holes here
  return 0;
}

int MemoryFileSystem::GetFileSize(const std::string& path, off_t* size) {
  if (Failing()) return -fail_error_;
  const auto node = Find(path);
  if (!node) return -ENOENT;
  if (node->directory) return -EISDIR;
  *size = static_cast<off_t>(node->bytes.size());
  return 0;
}

int MemoryFileSystem::NewFile(const std::string& path, mode_t mode,
                              std::unique_ptr<WritableFile>* file) {
  if (Failing()) return -fail_error_;
  if (!ParentExists(path)) return -ENOENT;
  if (Find(path)) return -EEXIST;
  auto node = std::make_shared<Node>();
  node->mode = mode & 07777;
  nodes_[path] = node;
  *file = std::make_unique<File>(*this, node);
  return 0;
}

int MemoryFileSystem::OpenAppend(const std::string& path, std::unique_ptr<WritableFile>* file) {
  if (Failing()) return -fail_error_;
  const auto node = Find(path);
  if (!node) return -ENOENT;
  if (node->directory) return -EISDIR;
  *file = std::make_unique<File>(*this, node);
  return 0;
}

int MemoryFileSystem::CheckWritable(const std::string& path) {
  if (Failing()) return -fail_error_;
  return Find(path) ? 0 : -ENOENT;
}

int MemoryFileSystem::Rename(const std::string& from, const std::string& to) {
  if (Failing()) return -fail_error_;
  const auto node = Find(from);
  if (!node || !ParentExists(to)) return -ENOENT;
  if (from == to) return 0;
  const auto target = Find(to);
  // A target of the same kind is replaced; a mismatch gives the errors of rename(2), and the map
  // is still unchanged then.
  if (target && target->directory != node->directory) {
    return target->directory ? -EISDIR : -ENOTDIR;
  }
  nodes_.erase(from);
  nodes_[to] = node;
  return 0;
}

int MemoryFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  if (Failing()) return -fail_error_;
  const auto node = Find(from);
  if (!node || !ParentExists(to)) return -ENOENT;
  // Renaming a name to itself ends here with -EEXIST, where Rename returns 0.
  if (Find(to)) return -EEXIST;
  nodes_.erase(from);
  nodes_[to] = node;
  return 0;
}

int MemoryFileSystem::Remove(const std::string& path) {
  if (Failing()) return -fail_error_;
  const auto node = Find(path);
  if (!node) return -ENOENT;
  if (node->directory) return -EISDIR;
  // Only the map's share of the node goes; a File open on it keeps the bytes alive.
  nodes_.erase(path);
  return 0;
}

int MemoryFileSystem::SyncDirectory(const std::string& path) {
  if (Failing()) return -fail_error_;
  const auto node = Find(path);
  if (!node) return -ENOENT;
  return node->directory ? 0 : -ENOTDIR;
}

int MemoryFileSystem::ListDirectory(const std::string& path, std::vector<std::string>* names) {
  if (Failing()) return -fail_error_;
  const auto node = Find(path);
  if (!node) return -ENOENT;
  if (!node->directory) return -ENOTDIR;
  // Cleared only once the errors are ruled out, so a failed call leaves the caller's names alone.
  names->clear();
  const std::string prefix = path + "/";
  for (const auto& [name, child] : nodes_) {
    // Direct children only: listing "a" takes "a/b", but not "ab", which lacks the prefix "a/",
    // nor "a/b/c", which has a further slash after it.
    if (name.rfind(prefix, 0) == 0 && name.find('/', prefix.size()) == std::string::npos) {
      names->push_back(name.substr(prefix.size()));
    }
  }
  return 0;
}

int MemoryFileSystem::ResolveLinks(const std::string& path, std::string* resolved) {
  if (Failing()) return -fail_error_;
  if (!Find(path)) return -ENOENT;
  *resolved = path;
  return 0;
}

}  // namespace tarnveld::fuzzing
