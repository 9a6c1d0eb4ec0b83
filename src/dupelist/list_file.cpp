#include "dupelist/list_file.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "dupelist/damage.hpp"
#include "dupelist/durable_files.hpp"
#include "dupelist/list_format.hpp"
#include "dupelist/lookup.hpp"

namespace tarnveld {

namespace {

namespace format = list_format;

// The fixed location each failing operation reports. A file is read whole
// in one call: kLoadOpen stands for the open, stat and read of the list,
// kSaveReadTail for those of the old file in a save. The copy aside writes
// the bytes the load read.
enum Where : std::uint16_t {
  kLoadOpen = 0x0101,
  kRemoveEmpty = 0x0161,
  kMoveAside = 0x0145,
  kMoveAsideSyncDirectory = 0x014C,
  kCopyAsideCreate = 0x0180,
  kCopyAsideWrite = 0x018F,
  kCopyAsideSync = 0x0196,
  kCopyAsideClose = 0x019B,
  kCopyAsideSyncDirectory = 0x01A2,
  kCopyAsideName = 0x01A8,
  kSaveOpenOld = 0x0203,
  kSaveCreate = 0x021A,
  kSaveChown = 0x021F,
  kSaveChmod = 0x0224,
  kSaveWrite = 0x0236,
  kSaveWriteTail = 0x023D,
  kSaveWriteZeros = 0x0242,
  kSaveReadTail = 0x0249,
  kSaveSync = 0x025E,
  kSaveClose = 0x0270,
  kSaveRename = 0x0285,
  kSaveSyncDirectory = 0x029A,
};
constexpr std::uint16_t kListSegment = 0x0D2C;
constexpr AsideLocations kBadListAside = {kListSegment,           0, 0, 0, 0, kMoveAside,
                                          kMoveAsideSyncDirectory};
constexpr AsideLocations kDamagedListAside = {
    kListSegment,    kCopyAsideCreate, kCopyAsideWrite,        kCopyAsideSync,
    kCopyAsideClose, kCopyAsideName,   kCopyAsideSyncDirectory};

FileFailure Failure(int negative_errno, Where where) {
  return FileFailure{-negative_errno, kListSegment, where};
}

// The file's first kReadSize bytes (all of a shorter one), and what
// ReadListFile reports on it; `info` has its whole length.
ListFileRead ReadWhole(FileSystem& fs, const std::string& path, std::vector<std::uint8_t>* bytes,
                       FileInfo* info) {
  ListFileRead read;
  const int r = fs.ReadPart(path, 0, format::kReadSize, bytes, info);
  if (r == -ENOENT) return read;
  if (r < 0) {
    read.failure = Failure(r, kLoadOpen);
    return read;
  }
  read.size = info->size;
  read.image.assign(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(std::min(
                                                         bytes->size(), format::kImageSize)));
  const std::string_view prefix(reinterpret_cast<const char*>(read.image.data()),
                                read.image.size());
  if (read.size == 0) {
    read.kind = ListFileKind::kEmpty;
  } else if (!format::PassesHeaderCheck(prefix)) {
    read.kind = ListFileKind::kNotAList;
  } else {
    read.kind = ListFileKind::kList;
  }
  return read;
}

// True when the file `bytes` is what an interrupted save leaves and `list`
// holds every entry in it: empty (made, nothing written yet), or a list,
// whole or cut short. Anything else is not ours to judge and stays.
bool SupersededSave(const DupeList& list, const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return true;
  const std::string_view prefix(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!format::PassesHeaderCheck(prefix)) return false;
  auto saved = std::make_unique<DupeList>();
  format::Decode(bytes.data(), std::min(bytes.size(), format::kImageSize), *saved);
  auto entries = std::make_unique<DupeList>();
  RebuildList(*saved, *entries);
  for (int s = 1; s <= entries->EntryCount(); ++s) {
    if (!LookupEntry(list, entries->key(s)).found) return false;
  }
  return true;
}

}  // namespace

ListFileRead ReadListFile(FileSystem& fs, const std::string& path) {
  std::vector<std::uint8_t> bytes;
  FileInfo info;
  return ReadWhole(fs, path, &bytes, &info);
}

LoadResult LoadListFile(FileSystem& fs, const std::string& directory, DupeList& list) {
  LoadResult result;
  const std::string path = JoinPath(directory, kListFileName);
  std::vector<std::uint8_t> bytes;
  FileInfo info;
  const ListFileRead read = ReadWhole(fs, path, &bytes, &info);
  if (read.failure) {
    result.failure = read.failure;
    return result;
  }
  switch (read.kind) {
    case ListFileKind::kMissing:
      return result;
    case ListFileKind::kEmpty:
      if (const int r = RemoveIfThere(fs, path); r < 0) {
        result.failure = Failure(r, kRemoveEmpty);
      }
      return result;
    case ListFileKind::kNotAList:
      result.failure =
          MoveAside(fs, directory, path, kBadFileName, kBadListAside, &result.set_aside);
      return result;
    case ListFileKind::kList:
      break;
  }
  result.fingerprint =
      format::Fingerprint(bytes.data(), bytes.size(), static_cast<std::uint64_t>(info.size));
  result.mode = info.mode & 0777;
  format::Decode(read.image.data(), read.image.size(), list);
  result.damage = FindDamage(list);
  if (!result.damage.empty()) {
    // The run ends on a failure here, so the list's contents no longer matter.
    result.failure = CopyAside(fs, directory, bytes, info.mode, kBadFileName, kDamagedListAside,
                               &result.set_aside);
    if (result.failure) return result;
    auto damaged = std::make_unique<DupeList>();
    format::Decode(read.image.data(), read.image.size(), *damaged);
    RebuildList(*damaged, list);
  }
  result.loaded = true;
  return result;
}

int RemoveInterruptedSaves(FileSystem& fs, const std::string& directory, const DupeList& list) {
  int removed = 0;
  std::vector<std::string> names;
  if (fs.ListDirectory(directory, &names) < 0) return 0;
  for (const std::string& name : names) {
    if (!IsNumberedName(name, kTempFileName)) continue;
    const std::string path = JoinPath(directory, name);
    std::vector<std::uint8_t> temp;
    FileInfo info;
    if (fs.ReadPart(path, 0, format::kImageSize, &temp, &info) != 0 ||
        !SupersededSave(list, temp)) {
      continue;
    }
    if (fs.Remove(path) == 0) ++removed;
  }
  return removed;
}

// A list kept elsewhere through a symbolic link is saved where it lives,
// beside its own file, and the link stays; a link to no file yet makes that
// file. Where the links cannot be followed the name is used as it stands.
SavePlace FindSavePlace(FileSystem& fs, const std::string& named_directory) {
  SavePlace place{named_directory, JoinPath(named_directory, kListFileName)};
  if (std::string resolved; fs.ResolveLinks(place.path, &resolved) == 0) {
    const std::size_t slash = resolved.rfind('/');
    if (slash != std::string::npos) {
      place.directory = slash == 0 ? "/" : resolved.substr(0, slash);
      place.path = resolved;
    }
  }
  return place;
}

namespace {

// The list file a save replaces, if there is one: its length, for the tail
// the save keeps, and its permission bits and owner, which the new file
// keeps.
struct OldList {
  bool exists = false;
  std::string path;
  FileInfo info;
};

std::optional<FileFailure> ReadOldList(FileSystem& fs, const std::string& path, OldList* old) {
  // A list the operator made read-only is refused as a write-protected one
  // would be, not replaced behind their back.
  const int writable = fs.CheckWritable(path);
  if (writable < 0 && writable != -ENOENT) return Failure(writable, kSaveOpenOld);
  old->exists = writable == 0;
  old->path = path;
  if (!old->exists) return std::nullopt;
  // Only what the file is; its tail is copied a piece at a time.
  std::vector<std::uint8_t> none;
  const int r = fs.ReadPart(path, 0, 0, &none, &old->info);
  if (r == -ENOENT) {
    old->exists = false;  // gone since: the save makes a new file
    return std::nullopt;
  }
  if (r < 0) return Failure(r, kSaveReadTail);
  return std::nullopt;
}

// The first free TARNVELD.TMP name in `directory`, made with `mode`.
int CreateTemporary(FileSystem& fs, const std::string& directory, mode_t mode, std::string* temp,
                    std::unique_ptr<WritableFile>* file) {
  return MakeAtFirstFreeName(
      directory, kTempFileName,
      [&](const std::string& path) { return fs.NewFile(path, mode, file); }, temp);
}

// The old file's owner, group and bits on the new one, as far as the
// program may give them.
std::optional<FileFailure> KeepOwnership(WritableFile& file, const FileInfo& info) {
  // The owner first: a change of owner may clear the set-id bits. Only root
  // may give a file away. Anyone else's save makes the new file theirs
  // (EPERM), in the old group where they belong to it, so that the group
  // may go on writing it; ids this system cannot give (EINVAL) stay as made.
  const auto refused = [](int r) { return r == -EPERM || r == -EINVAL; };
  int owned = file.SetOwner(info.owner, info.group);
  if (refused(owned)) owned = file.SetOwner(static_cast<uid_t>(-1), info.group);
  if (owned < 0 && !refused(owned)) return Failure(owned, kSaveChown);
  // The umask may have taken bits the old file had.
  if (const int r = file.SetMode(info.mode); r < 0) return Failure(r, kSaveChmod);
  return std::nullopt;
}

// The old file's bytes from 36,024 on, copied a piece at a time so that a
// tail of any length costs no more memory than a piece; pieces of zero
// bytes are left as holes, so a sparse file stays sparse. `*end` is where
// the new file ends, `*length` where it must end.
std::optional<FileFailure> CopyTail(FileSystem& fs, const OldList& old, WritableFile& file,
                                    off_t* end, off_t* length) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::vector<std::uint8_t> piece;
  FileInfo info;
  off_t at = static_cast<off_t>(format::kImageSize);
  while (at < old.info.size) {
    // Past a hole at once, where the file system can tell.
    off_t data = at;
    if (const int r = fs.SeekData(old.path, at, &data); r < 0) return Failure(r, kSaveReadTail);
    if (data > at) {
      at = std::min(data, old.info.size);
      continue;
    }
    if (const int r = fs.ReadPart(old.path, at, kPiece, &piece, &info); r < 0) {
      return Failure(r, kSaveReadTail);
    }
    if (piece.empty()) break;  // shorter since
    const bool zeros =
        std::all_of(piece.begin(), piece.end(), [](std::uint8_t b) { return b == 0; });
    if (!zeros) {
      if (*end < at) {
        if (const int r = file.Truncate(at); r < 0) return Failure(r, kSaveWriteTail);
      }
      if (const int r = file.Append(piece.data(), piece.size()); r < 0) {
        return Failure(r, kSaveWriteTail);
      }
      *end = at + static_cast<off_t>(piece.size());
    }
    at += static_cast<off_t>(piece.size());
  }
  *length = std::max(at, *length);
  return std::nullopt;
}

// The records, then the old file's tail, then zero bytes up to 36,096 where
// the file is shorter; then flushed and closed.
std::optional<FileFailure> WriteNewList(FileSystem& fs, WritableFile& file, const DupeList& list,
                                        const OldList& old) {
  auto image = std::make_unique<format::Image>();
  format::Encode(list, *image);
  if (const int r = file.Append(image->data(), image->size()); r < 0) {
    return Failure(r, kSaveWrite);
  }
  off_t end = static_cast<off_t>(format::kImageSize);
  off_t length = static_cast<off_t>(format::kNewFileSize);
  if (old.exists) {
    if (auto failure = CopyTail(fs, old, file, &end, &length)) return failure;
  }
  if (end < length) {
    // The few zero bytes of a new file written out; a longer run of them,
    // the end of a sparse tail, left as a hole.
    constexpr off_t kWrittenZeros = 4096;
    if (length - end <= kWrittenZeros) {
      const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(length - end), 0);
      if (const int r = file.Append(zeros.data(), zeros.size()); r < 0) {
        return Failure(r, kSaveWriteZeros);
      }
    } else if (const int r = file.Truncate(length); r < 0) {
      return Failure(r, kSaveWriteZeros);
    }
  }
  if (const int r = file.Sync(); r < 0) return Failure(r, kSaveSync);
  if (const int r = file.Close(); r < 0) return Failure(r, kSaveClose);
  return std::nullopt;
}

}  // namespace

std::optional<FileFailure> SaveList(FileSystem& fs, const std::string& named_directory,
                                    const DupeList& list) {
  const SavePlace place = FindSavePlace(fs, named_directory);
  OldList old;
  if (auto failure = ReadOldList(fs, place.path, &old)) return failure;

  std::string temp;
  std::unique_ptr<WritableFile> file;
  // The umask applies to a new file only.
  const mode_t mode = old.exists ? old.info.mode : 0666;
  if (const int r = CreateTemporary(fs, place.directory, mode, &temp, &file); r < 0) {
    return Failure(r, kSaveCreate);
  }
  std::optional<FileFailure> failure;
  if (old.exists) failure = KeepOwnership(*file, old.info);
  if (!failure) failure = WriteNewList(fs, *file, list, old);
  file.reset();  // closed, if it was not
  if (!failure) {
    if (const int r = fs.Rename(temp, place.path); r < 0) failure = Failure(r, kSaveRename);
  }
  if (failure) {
    fs.Remove(temp);
    return failure;
  }
  // The rename lasts only once the directory is on the disk too.
  if (const int r = FlushDirectory(fs, place.directory); r < 0) {
    return Failure(r, kSaveSyncDirectory);
  }
  return std::nullopt;
}

}  // namespace tarnveld
