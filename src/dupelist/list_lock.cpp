#include "dupelist/list_lock.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dupelist/durable_files.hpp"
#include "dupelist/list_file.hpp"

namespace tarnveld {

namespace {

using LockOpen = FileSystem::LockOpen;

// Enough tries for a run that ends, and another that starts, between each
// of ours.
constexpr int kLockAttempts = 100;

// What came of locking one file.
struct Taken {
  enum class Kind {
    kHeld,
    kNothing,  // not there to lock: a list not made yet, or one the load refuses
    kRemoved,  // removed or replaced meanwhile: the attempt starts again
    kInUse,
    kUnlocked,
    kNotRegular,
    kFailed,
  };
  Kind kind = Kind::kHeld;
  pid_t holder = 0;
  int error = 0;
};

// The process id the holder wrote, or 0.
pid_t ReadHolder(LockFile& file) {
  std::string text;
  if (file.ReadText(23, &text) < 0 || text.empty()) return 0;
  char* end = nullptr;
  const long pid = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || (*end != '\n' && *end != '\0') || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

// An error opening a TARNVELD.LCK, or taking a lock on it.
Taken Refusal(int error) {
  switch (-error) {
    case ELOOP:
    case EISDIR:
    case EINVAL:
      return Taken{Taken::Kind::kNotRegular, 0, error};
    // No room for the file, or no directory for it (the one a link to a
    // list not made yet points into): nothing to lock.
    case ENOSPC:
    case EDQUOT:
    case ENOENT:
      return Taken{Taken::Kind::kUnlocked, 0, error};
    default:
      return Taken{Taken::Kind::kFailed, 0, error};
  }
}

bool NoLocksHere(int error) {
  return error == -ENOLCK || error == -EOPNOTSUPP || error == -ENOTSUP || error == -EINVAL ||
         error == -ENOSYS;
}

// A directory or file this run may not write.
bool ReadOnly(int error) { return error == -EACCES || error == -EROFS || error == -EPERM; }

}  // namespace

ListLock::~ListLock() {
  // Removed while locked, so that no start can lock one and then find it
  // gone without seeing so.
  for (const Held& held : held_) {
    if (held.remove) fs_.Remove(held.path);
  }
}

namespace {

// Locks `path`: a TARNVELD.LCK, made where missing, where `own`; the list
// file, only where it exists, where not. `held` is what this attempt holds.
Taken TakeOne(FileSystem& fs, const std::string& path, bool own,
              std::vector<ListLock::Held>& held) {
  std::unique_ptr<LockFile> file;
  int r = fs.OpenLockFile(path, LockOpen::kExisting, &file);
  bool made = false;
  if (own && r == -ENOENT) {
    r = fs.OpenLockFile(path, LockOpen::kNew, &file);
    if (r == -EEXIST) return Taken{Taken::Kind::kRemoved};  // another start made it meanwhile
    made = r == 0;
  }
  if (!own && r < 0 && (r == -ENOENT || Refusal(r).kind == Taken::Kind::kNotRegular)) {
    return Taken{Taken::Kind::kNothing};
  }
  if (ReadOnly(r)) {
    // It can still see a run that holds it.
    const int error = r;
    r = fs.OpenLockFile(path, LockOpen::kReadOnly, &file);
    if (r < 0) return own ? Taken{Taken::Kind::kUnlocked, 0, error} : Taken{Taken::Kind::kNothing};
    bool other = false;
    if (file->HeldElsewhere(&other) == 0 && other) {
      return Taken{Taken::Kind::kInUse, own ? ReadHolder(*file) : 0};
    }
    file.reset();
    // A list this run may not write is refused at its save.
    if (!own) return Taken{Taken::Kind::kNothing};
    // Another user's file that no run holds: where the directory lets this
    // run remove it, it makes its own.
    if (fs.Remove(path) == 0) return Taken{Taken::Kind::kRemoved};
    return Taken{Taken::Kind::kUnlocked, 0, error};
  }
  if (r < 0) return Refusal(r);
  Taken taken{Taken::Kind::kHeld};
  FileId id;
  std::uint64_t links = 1;
  if (r = file->GetId(&id); r < 0) {
    taken = Taken{Taken::Kind::kFailed, 0, r};
  } else if (r = own ? file->CountLinks(&links) : 0; r < 0) {
    taken = Taken{Taken::Kind::kFailed, 0, r};
  } else if (links > 1) {
    // Another name of a file, the list's perhaps: the pid written into it
    // would replace what that file holds.
    return Taken{Taken::Kind::kNotRegular, 0, -EMLINK};
  } else if (std::any_of(held.begin(), held.end(), [&](const auto& h) { return h.id == id; })) {
    return Taken{Taken::Kind::kNothing};  // another name of a file already locked
  } else if (r = file->Lock(); r == -EAGAIN) {
    return Taken{Taken::Kind::kInUse, own ? ReadHolder(*file) : 0};
  } else if (r < 0) {
    taken = Taken{NoLocksHere(r) ? Taken::Kind::kUnlocked : Taken::Kind::kFailed, 0, r};
  } else if (FileId named; fs.GetFileId(path, &named) != 0 || !(named == id)) {
    // The run that held it ended and removed it meanwhile, or a save put a
    // new list in its place.
    return Taken{Taken::Kind::kRemoved};
  } else {
    held.push_back(ListLock::Held{path, std::move(file), id, own});
    return taken;
  }
  // Not locked: a file this start made goes again, so that nothing is left.
  file.reset();
  if (made) (void)fs.Remove(path);
  return taken;
}

}  // namespace

LockAttempt LockList(FileSystem& fs, const std::string& directory) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    const SavePlace place = FindSavePlace(fs, directory);
    // This directory's, the one a save through a link writes in, and the
    // list itself.
    struct ToLock {
      std::string path;
      bool own;
    };
    std::vector<ToLock> files = {{JoinPath(directory, kLockFileName), true}};
    if (place.directory != directory) {
      files.push_back({JoinPath(place.directory, kLockFileName), true});
    }
    files.push_back({place.path, false});
    std::unique_ptr<ListLock> lock(new ListLock(fs));
    LockAttempt result;
    bool again = false;
    for (const auto& [path, own] : files) {
      const Taken taken = TakeOne(fs, path, own, lock->held_);
      if (taken.kind == Taken::Kind::kHeld || taken.kind == Taken::Kind::kNothing) continue;
      if (taken.kind == Taken::Kind::kRemoved) {
        again = true;
        break;
      }
      if (taken.kind == Taken::Kind::kUnlocked) {
        if (result.outcome == LockAttempt::Outcome::kHeld) {
          result = LockAttempt{LockAttempt::Outcome::kUnlocked, nullptr, 0, path, taken.error};
        }
        continue;
      }
      // Refused: what this start locked is let go (and its files removed).
      switch (taken.kind) {
        case Taken::Kind::kInUse:
          return LockAttempt{LockAttempt::Outcome::kInUse, nullptr, taken.holder, "", 0};
        case Taken::Kind::kNotRegular:
          return LockAttempt{LockAttempt::Outcome::kNotRegular, nullptr, 0, path, taken.error};
        default:
          return LockAttempt{LockAttempt::Outcome::kFailed, nullptr, 0, path, taken.error};
      }
    }
    if (again) continue;
    // Only a help to a refused run's message: a failure costs the pid.
    const std::string pid = std::to_string(getpid()) + "\n";
    for (const ListLock::Held& held : lock->held_) {
      if (held.remove) (void)held.file->ReplaceText(pid);
    }
    result.lock = std::move(lock);
    return result;
  }
  return LockAttempt{LockAttempt::Outcome::kFailed, nullptr, 0, JoinPath(directory, kLockFileName),
                     -EAGAIN};
}

}  // namespace tarnveld
