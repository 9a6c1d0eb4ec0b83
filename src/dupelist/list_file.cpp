#include "dupelist/list_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "dupelist/damage.hpp"
#include "dupelist/list_format.hpp"

namespace tarnveld {

namespace {

namespace fmt = list_format;

// The fixed location each failing operation reports.
enum Where : std::uint16_t {
  kLoadOpen = 0x0101,
  kLoadStat = 0x0110,
  kLoadRead = 0x0117,
  kRemoveEmpty = 0x0161,
  kMoveAside = 0x0145,
  kCopyAsideOpen = 0x0178,
  kCopyAsideStat = 0x017C,
  kCopyAsideCreate = 0x0180,
  kCopyAsideRead = 0x0184,
  kCopyAsideWrite = 0x018F,
  kCopyAsideSync = 0x0196,
  kCopyAsideClose = 0x019B,
  kSaveOpenOld = 0x0203,
  kSaveStatOld = 0x020C,
  kSaveCreate = 0x021A,
  kSaveChmod = 0x0224,
  kSaveWrite = 0x0236,
  kSaveWriteTail = 0x023D,
  kSaveWriteZeros = 0x0242,
  kSaveReadTail = 0x0249,
  kSaveSync = 0x025E,
  kSaveClose = 0x0270,
  kSaveRename = 0x0285,
  kSaveOpenDirectory = 0x0293,
  kSaveSyncDirectory = 0x029A,
};
constexpr std::uint16_t kListSegment = 0x0D2C;

FileFailure Failure(int negative_errno, Where where) {
  return FileFailure{-negative_errno, kListSegment, where};
}

std::string Join(const std::string& directory, const char* name) { return directory + "/" + name; }

// Writes all of `size` bytes; 0 or -errno. A write that makes no progress
// counts as a full disk.
int WriteAll(FileSystem& fs, int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = fs.Write(fd, p, size);
    if (n < 0) return static_cast<int>(n);
    if (n == 0) return -ENOSPC;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Copies bytes `from` to the end of `in` onto `out`; 0 or -errno with
// `*where` saying which side failed.
int CopyFrom(FileSystem& fs, int in, off_t from, int out, off_t* end, Where read_where,
             Where write_where, Where* where) {
  std::vector<std::uint8_t> buffer(64 * 1024);
  off_t offset = from;
  for (;;) {
    const ssize_t n = fs.ReadAt(in, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      *where = read_where;
      return static_cast<int>(n);
    }
    if (n == 0) break;
    if (const int w = WriteAll(fs, out, buffer.data(), static_cast<std::size_t>(n)); w < 0) {
      *where = write_where;
      return w;
    }
    offset += n;
  }
  *end = offset;
  return 0;
}

// The names tried, in turn, for a file that must not overwrite another:
// `base`, then `base`.1, `base`.2 and so on; the first free one wins.
std::string NumberedName(const std::string& directory, const char* base, int attempt) {
  std::string name = Join(directory, base);
  if (attempt > 0) name += "." + std::to_string(attempt);
  return name;
}
constexpr int kNameAttempts = 1000;

std::optional<FileFailure> MoveAside(FileSystem& fs, const std::string& directory,
                                     const std::string& path, std::string* moved_to) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = NumberedName(directory, kBadFileName, attempt);
    const int r = fs.RenameNoReplace(path, name);
    if (r == 0) {
      *moved_to = name;
      return std::nullopt;
    }
    if (r != -EEXIST) return Failure(r, kMoveAside);
  }
  return Failure(-EEXIST, kMoveAside);
}

std::optional<FileFailure> CopyAside(FileSystem& fs, const std::string& directory,
                                     const std::string& path, std::string* copied_to) {
  const int in = fs.Open(path, O_RDONLY | O_NONBLOCK, 0);
  if (in < 0) return Failure(in, kCopyAsideOpen);
  struct stat info {};
  if (const int r = fs.Stat(in, &info); r < 0) {
    fs.Close(in);
    return Failure(r, kCopyAsideStat);
  }
  // The copy is as private as the list it copies.
  const mode_t mode = info.st_mode & 0777;
  std::optional<FileFailure> failure = Failure(-EEXIST, kCopyAsideCreate);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = NumberedName(directory, kBadFileName, attempt);
    const int out = fs.Open(name, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (out == -EEXIST) continue;
    if (out < 0) {
      failure = Failure(out, kCopyAsideCreate);
      break;
    }
    Where where = kCopyAsideRead;
    off_t end = 0;
    int r = CopyFrom(fs, in, 0, out, &end, kCopyAsideRead, kCopyAsideWrite, &where);
    if (r == 0) {
      r = fs.Sync(out);
      where = kCopyAsideSync;
    }
    const int closed = fs.Close(out);
    if (r == 0 && closed < 0) {
      r = closed;
      where = kCopyAsideClose;
    }
    if (r == 0) {
      *copied_to = name;
      failure.reset();
    } else {
      fs.Unlink(name);
      failure = Failure(r, where);
    }
    break;
  }
  fs.Close(in);
  return failure;
}

}  // namespace

std::string FileFailure::Message() const {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:  // no room for this file, which is what the operator must fix
      return "Disk full";
    case EMFILE:
    case ENFILE:
      return "Too many files";
    case EROFS:
    case EACCES:
    case EPERM:
      return "Disk Write Protect";
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return "Disk not Ready";
    default:
      return "Disk Media Error";
  }
}

std::string FileFailure::Location() const {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", segment, offset);
  return text;
}

ListFileRead ReadListFile(FileSystem& fs, const std::string& path) {
  ListFileRead read;
  // Non-blocking, so that a FIFO of that name cannot hang the start.
  const int fd = fs.Open(path, O_RDONLY | O_NONBLOCK, 0);
  if (fd == -ENOENT) return read;
  if (fd < 0) {
    read.failure = Failure(fd, kLoadOpen);
    return read;
  }
  struct stat info {};
  if (const int r = fs.Stat(fd, &info); r < 0) {
    read.failure = Failure(r, kLoadStat);
  } else if (!S_ISREG(info.st_mode)) {
    read.failure = Failure(S_ISDIR(info.st_mode) ? -EISDIR : -EINVAL, kLoadOpen);
  } else {
    read.image.resize(fmt::kImageSize);
    std::size_t have = 0;
    while (have < fmt::kImageSize) {
      const ssize_t n =
          fs.ReadAt(fd, read.image.data() + have, fmt::kImageSize - have, static_cast<off_t>(have));
      if (n < 0) {
        read.failure = Failure(static_cast<int>(n), kLoadRead);
        break;
      }
      if (n == 0) break;
      have += static_cast<std::size_t>(n);
    }
    read.image.resize(have);
    read.size = std::max<off_t>(info.st_size, static_cast<off_t>(have));
  }
  fs.Close(fd);  // a read-only close has nothing to lose
  if (read.failure) return read;
  const std::string_view prefix(reinterpret_cast<const char*>(read.image.data()),
                                read.image.size());
  if (read.size == 0) {
    read.kind = ListFileKind::kEmpty;
  } else if (!fmt::PassesHeaderCheck(prefix)) {
    read.kind = ListFileKind::kNotAList;
  } else {
    read.kind = ListFileKind::kList;
  }
  return read;
}

LoadResult LoadListFile(FileSystem& fs, const std::string& directory, DupeList& list) {
  LoadResult result;
  const std::string path = Join(directory, kListFileName);
  ListFileRead read = ReadListFile(fs, path);
  if (read.failure) {
    result.failure = read.failure;
    return result;
  }
  switch (read.kind) {
    case ListFileKind::kMissing:
      return result;
    case ListFileKind::kEmpty:
      if (const int r = fs.Unlink(path); r < 0 && r != -ENOENT) {
        result.failure = Failure(r, kRemoveEmpty);
      }
      return result;
    case ListFileKind::kNotAList:
      result.failure = MoveAside(fs, directory, path, &result.set_aside);
      return result;
    case ListFileKind::kList:
      break;
  }
  fmt::Decode(read.image.data(), read.image.size(), list);
  result.damage = FindDamage(list);
  if (!result.damage.empty()) {
    // The run ends on a failure here, so the list's contents no longer matter.
    result.failure = CopyAside(fs, directory, path, &result.set_aside);
    if (result.failure) return result;
    auto damaged = std::make_unique<DupeList>();
    fmt::Decode(read.image.data(), read.image.size(), *damaged);
    RebuildList(*damaged, list);
  }
  result.loaded = true;
  return result;
}

std::optional<FileFailure> SaveList(FileSystem& fs, const std::string& named_directory,
                                    const DupeList& list) {
  // A list kept elsewhere through a symbolic link is saved where it lives,
  // beside its own file, and the link stays. Where the links cannot be
  // followed the name is used as it stands.
  std::string path = Join(named_directory, kListFileName);
  std::string directory = named_directory;
  if (std::string resolved; fs.ResolveLinks(path, &resolved) == 0) {
    const std::size_t slash = resolved.rfind('/');
    if (slash != std::string::npos) {
      directory = slash == 0 ? "/" : resolved.substr(0, slash);
      path = resolved;
    }
  }

  // Opened for writing though only its tail is read: a list the operator
  // made read-only is refused as a write-protected one would be, not
  // replaced behind their back.
  const int old_fd = fs.Open(path, O_RDWR | O_NONBLOCK, 0);
  if (old_fd < 0 && old_fd != -ENOENT) return Failure(old_fd, kSaveOpenOld);
  const bool had_file = old_fd >= 0;
  mode_t mode = 0666;  // the umask applies to a new file
  if (had_file) {
    struct stat info {};
    if (const int r = fs.Stat(old_fd, &info); r < 0) {
      fs.Close(old_fd);
      return Failure(r, kSaveStatOld);
    }
    mode = info.st_mode & 07777;
  }

  std::string temp;
  int temp_fd = -EEXIST;
  for (int attempt = 0; attempt < kNameAttempts && temp_fd == -EEXIST; ++attempt) {
    temp = NumberedName(directory, kTempFileName, attempt);
    temp_fd = fs.Open(temp, O_WRONLY | O_CREAT | O_EXCL, mode);
  }
  if (temp_fd < 0) {
    if (had_file) fs.Close(old_fd);
    return Failure(temp_fd, kSaveCreate);
  }

  auto fail = [&](int r, Where where) {
    if (had_file) fs.Close(old_fd);
    if (temp_fd >= 0) fs.Close(temp_fd);
    fs.Unlink(temp);
    return Failure(r, where);
  };

  if (had_file) {
    // The umask may have taken bits the old file had.
    if (const int r = fs.Chmod(temp_fd, mode); r < 0) return fail(r, kSaveChmod);
  }
  auto image = std::make_unique<fmt::Image>();
  fmt::Encode(list, *image);
  if (const int r = WriteAll(fs, temp_fd, image->data(), image->size()); r < 0) {
    return fail(r, kSaveWrite);
  }
  off_t end = static_cast<off_t>(fmt::kImageSize);
  if (had_file) {
    Where where = kSaveReadTail;
    if (const int r =
            CopyFrom(fs, old_fd, end, temp_fd, &end, kSaveReadTail, kSaveWriteTail, &where);
        r < 0) {
      return fail(r, where);
    }
    end = std::max(end, static_cast<off_t>(fmt::kImageSize));
  }
  if (end < static_cast<off_t>(fmt::kNewFileSize)) {
    const std::vector<std::uint8_t> zeros(fmt::kNewFileSize - static_cast<std::size_t>(end), 0);
    if (const int r = WriteAll(fs, temp_fd, zeros.data(), zeros.size()); r < 0) {
      return fail(r, kSaveWriteZeros);
    }
  }
  if (const int r = fs.Sync(temp_fd); r < 0) return fail(r, kSaveSync);
  const int closed = fs.Close(temp_fd);
  temp_fd = -1;
  if (closed < 0) return fail(closed, kSaveClose);
  if (had_file) fs.Close(old_fd);
  if (const int r = fs.Rename(temp, path); r < 0) {
    fs.Unlink(temp);
    return Failure(r, kSaveRename);
  }

  // The rename lasts only once the directory is on the disk too. File
  // systems that cannot flush a directory say so with EINVAL.
  const int dir_fd = fs.Open(directory, O_RDONLY | O_DIRECTORY, 0);
  if (dir_fd < 0) return Failure(dir_fd, kSaveOpenDirectory);
  const int synced = fs.Sync(dir_fd);
  fs.Close(dir_fd);
  if (synced < 0 && synced != -EINVAL) return Failure(synced, kSaveSyncDirectory);
  return std::nullopt;
}

}  // namespace tarnveld
