#include "dupelist/durable_files.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>

namespace tarnveld {

namespace {

// Where a copy aside is written before it is given its name.
constexpr char kCopyingSuffix[] = ".TMP";

FileFailure Failure(int negative_errno, const AsideLocations& where, std::uint16_t step) {
  return FileFailure{-negative_errno, where.segment, step};
}

// The name of a copy aside that holds exactly `bytes`, or "". The copies
// are only looked at: a copy that cannot be read is taken for a different
// one, and the worst that comes of it is one copy more.
std::string SameCopyAside(FileSystem& fs, const std::string& directory,
                          const std::vector<std::uint8_t>& bytes, std::string_view base) {
  std::vector<std::string> names;
  if (fs.ListDirectory(directory, &names) < 0) return "";
  std::sort(names.begin(), names.end());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = NumberedName(base, attempt);
    if (!std::binary_search(names.begin(), names.end(), name)) continue;
    const std::string path = JoinPath(directory, name);
    off_t size = 0;
    if (fs.GetFileSize(path, &size) < 0 || size != static_cast<off_t>(bytes.size())) continue;
    std::vector<std::uint8_t> copy;
    FileInfo info;
    if (fs.ReadFile(path, &copy, &info) == 0 && copy == bytes) return path;
  }
  return "";
}

}  // namespace

std::string JoinPath(const std::string& directory, std::string_view name) {
  return directory + "/" + std::string(name);
}

std::string NumberedName(std::string_view base, int attempt) {
  std::string name(base);
  if (attempt > 0) name += "." + std::to_string(attempt);
  return name;
}

int MakeAtFirstFreeName(const std::string& directory, std::string_view base,
                        const std::function<int(const std::string& path)>& make,
                        std::string* path) {
  int r = -EEXIST;
  for (int attempt = 0; attempt < kNameAttempts && r == -EEXIST; ++attempt) {
    *path = JoinPath(directory, NumberedName(base, attempt));
    r = make(*path);
  }
  return r;
}

bool IsNumberedName(std::string_view name, std::string_view base) {
  if (!name.starts_with(base)) return false;
  name.remove_prefix(base.size());
  if (name.empty()) return true;
  return name.size() > 1 && name[0] == '.' &&
         std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int FlushDirectory(FileSystem& fs, const std::string& directory) {
  const int r = fs.SyncDirectory(directory);
  return r == -EINVAL ? 0 : r;
}

int RemoveIfThere(FileSystem& fs, const std::string& path) {
  const int r = fs.Remove(path);
  return r == -ENOENT ? 0 : r;
}

std::optional<FileFailure> MoveAside(FileSystem& fs, const std::string& directory,
                                     const std::string& path, std::string_view base,
                                     const AsideLocations& where, std::string* moved_to) {
  std::string name;
  const int r = MakeAtFirstFreeName(
      directory, base, [&](const std::string& to) { return fs.RenameNoReplace(path, to); }, &name);
  if (r < 0) return Failure(r, where, where.name);
  *moved_to = name;
  if (const int flushed = FlushDirectory(fs, directory); flushed < 0) {
    return Failure(flushed, where, where.sync_directory);
  }
  return std::nullopt;
}

std::optional<FileFailure> CopyAside(FileSystem& fs, const std::string& directory,
                                     const std::vector<std::uint8_t>& bytes, mode_t mode,
                                     std::string_view base, const AsideLocations& where,
                                     std::string* copied_to) {
  // A file left damaged by earlier runs that ended without a save is copied
  // once, not once a start.
  if (std::string same = SameCopyAside(fs, directory, bytes, base); !same.empty()) {
    *copied_to = same;
    return std::nullopt;
  }
  // Written whole beside, flushed, and only then given its name aside, so
  // that a kill at any moment leaves no part of a copy under that name. What
  // a kill left beside is a part of a copy of a file still in place.
  const std::string temp = JoinPath(directory, std::string(base) + kCopyingSuffix);
  if (const int r = RemoveIfThere(fs, temp); r < 0) return Failure(r, where, where.create);
  std::unique_ptr<WritableFile> file;
  // The copy is as private as the file it copies.
  if (const int r = fs.NewFile(temp, mode & 0777, &file); r < 0) {
    return Failure(r, where, where.create);
  }
  std::uint16_t step = where.write;
  int r = file->Append(bytes.data(), bytes.size());
  if (r == 0) {
    step = where.sync;
    r = file->Sync();
  }
  if (r == 0) {
    step = where.close;
    r = file->Close();
  }
  file.reset();
  if (r == 0) {
    step = where.name;
    r = MakeAtFirstFreeName(
        directory, base, [&](const std::string& to) { return fs.RenameNoReplace(temp, to); },
        copied_to);
  }
  if (r < 0) {
    copied_to->clear();
    fs.Remove(temp);
    return Failure(r, where, step);
  }
  if (const int flushed = FlushDirectory(fs, directory); flushed < 0) {
    return Failure(flushed, where, where.sync_directory);
  }
  return std::nullopt;
}

}  // namespace tarnveld
