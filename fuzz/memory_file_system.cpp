#include "memory_file_system.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarnveld::fuzzing {

void MemoryFileSystem::Mkdir(const std::string& path) {
  auto node = std::make_shared<Node>();
  node->directory = true;
  node->mode = 0755;
  nodes_[path] = node;
}

void MemoryFileSystem::Put(const std::string& path, Bytes bytes, mode_t mode) {
  auto node = std::make_shared<Node>();
  node->mode = mode;
  node->bytes = std::move(bytes);
  nodes_[path] = node;
}

std::optional<MemoryFileSystem::Bytes> MemoryFileSystem::Get(const std::string& path) const {
  const auto it = nodes_.find(path);
  if (it == nodes_.end() || it->second->directory) return std::nullopt;
  return it->second->bytes;
}

std::vector<std::string> MemoryFileSystem::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, node] : nodes_) names.push_back(name);
  return names;
}

bool MemoryFileSystem::Failing() { return fail_at_ != 0 && ++calls_ == fail_at_; }

bool MemoryFileSystem::ParentExists(const std::string& path) const {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return true;
  const auto it = nodes_.find(path.substr(0, slash));
  return it != nodes_.end() && it->second->directory;
}

MemoryFileSystem::Descriptor* MemoryFileSystem::Find(int fd) {
  const auto it = fds_.find(fd);
  return it == fds_.end() ? nullptr : &it->second;
}

int MemoryFileSystem::Open(const std::string& path, int flags, mode_t mode) {
  if (Failing()) return -fail_error_;
  if (!ParentExists(path)) return -ENOENT;
  const int access = flags & O_ACCMODE;
  auto it = nodes_.find(path);
  if (it != nodes_.end()) {
    if ((flags & O_CREAT) && (flags & O_EXCL)) return -EEXIST;
    if (it->second->directory && access != O_RDONLY) return -EISDIR;
    if ((flags & O_DIRECTORY) && !it->second->directory) return -ENOTDIR;
    if ((flags & O_TRUNC) && access != O_RDONLY) it->second->bytes.clear();
  } else {
    if (!(flags & O_CREAT)) return -ENOENT;
    auto node = std::make_shared<Node>();
    node->mode = mode & 07777;
    it = nodes_.emplace(path, node).first;
  }
  Descriptor d;
  d.node = it->second;
  d.readable = access == O_RDONLY || access == O_RDWR;
  d.writable = access == O_WRONLY || access == O_RDWR;
  d.append = (flags & O_APPEND) != 0;
  const int fd = next_fd_++;
  fds_.emplace(fd, std::move(d));
  return fd;
}

ssize_t MemoryFileSystem::ReadAt(int fd, void* buffer, std::size_t size, off_t offset) {
  if (Failing()) return -fail_error_;
  Descriptor* d = Find(fd);
  if (d == nullptr || !d->readable) return -EBADF;
  if (d->node->directory) return -EISDIR;
  if (offset < 0) return -EINVAL;
  const Bytes& bytes = d->node->bytes;
  const auto from = static_cast<std::size_t>(offset);
  if (from >= bytes.size()) return 0;
  const std::size_t n = std::min(size, bytes.size() - from);
  std::memcpy(buffer, bytes.data() + from, n);
  return static_cast<ssize_t>(n);
}

ssize_t MemoryFileSystem::Write(int fd, const void* data, std::size_t size) {
  if (Failing()) return -fail_error_;
  Descriptor* d = Find(fd);
  if (d == nullptr || !d->writable) return -EBADF;
  Bytes& bytes = d->node->bytes;
  if (d->append) d->offset = bytes.size();
  if (bytes.size() < d->offset + size) bytes.resize(d->offset + size, 0);
  if (size > 0) std::memcpy(bytes.data() + d->offset, data, size);
  d->offset += size;
  return static_cast<ssize_t>(size);
}

int MemoryFileSystem::Stat(int fd, struct stat* info) {
  if (Failing()) return -fail_error_;
  Descriptor* d = Find(fd);
  if (d == nullptr) return -EBADF;
  *info = {};
  info->st_mode = (d->node->directory ? S_IFDIR : S_IFREG) | d->node->mode;
  info->st_size = static_cast<off_t>(d->node->bytes.size());
  info->st_nlink = 1;
  return 0;
}

int MemoryFileSystem::Chmod(int fd, mode_t mode) {
  if (Failing()) return -fail_error_;
  Descriptor* d = Find(fd);
  if (d == nullptr) return -EBADF;
  d->node->mode = mode & 07777;
  return 0;
}

int MemoryFileSystem::Sync(int fd) {
  if (Failing()) return -fail_error_;
  return Find(fd) == nullptr ? -EBADF : 0;
}

int MemoryFileSystem::Close(int fd) {
  // The descriptor goes even when the close reports an error, as close(2).
  const bool known = fds_.erase(fd) != 0;
  if (Failing()) return -fail_error_;
  return known ? 0 : -EBADF;
}

int MemoryFileSystem::Rename(const std::string& from, const std::string& to) {
  if (Failing()) return -fail_error_;
  const auto it = nodes_.find(from);
  if (it == nodes_.end() || !ParentExists(to)) return -ENOENT;
  if (from == to) return 0;
  const auto target = nodes_.find(to);
  if (target != nodes_.end() && target->second->directory != it->second->directory) {
    return target->second->directory ? -EISDIR : -ENOTDIR;
  }
  auto node = it->second;
  nodes_.erase(it);
  nodes_[to] = node;
  return 0;
}

int MemoryFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  if (Failing()) return -fail_error_;
  if (nodes_.count(from) == 0 || !ParentExists(to)) return -ENOENT;
  if (nodes_.count(to) != 0) return -EEXIST;
  auto node = nodes_[from];
  nodes_.erase(from);
  nodes_[to] = node;
  return 0;
}

int MemoryFileSystem::Unlink(const std::string& path) {
  if (Failing()) return -fail_error_;
  const auto it = nodes_.find(path);
  if (it == nodes_.end()) return -ENOENT;
  if (it->second->directory) return -EISDIR;
  nodes_.erase(it);
  return 0;
}

}  // namespace tarnveld::fuzzing
