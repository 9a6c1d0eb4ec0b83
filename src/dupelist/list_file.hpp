// The list file "TARNVELD.LST": the dupe list kept from one run to the next.
//
// Loading never loses anything on disk: a missing file is left missing, an
// empty one is removed, a file that is not a list is moved aside to
// "TARNVELD.BAD" (or "TARNVELD.BAD.1" and on, never over an existing file),
// and a list that breaks the tables' invariants is copied aside the same way,
// unless a copy with the same bytes already stands aside under one of those
// names, and rebuilt from the entries it still holds; a name made aside is
// flushed to the directory before the load goes on. Saving is atomic: the
// whole new file is written beside the old one, flushed, and renamed over
// it, so the file on disk is always the old list or the new one.
//
// Failing file operations come back as a FileFailure, which the dialogue
// turns into its FatalReport.

#ifndef TARNVELD_DUPELIST_LIST_FILE_HPP_
#define TARNVELD_DUPELIST_LIST_FILE_HPP_

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dupelist/dupe_list.hpp"
#include "dupelist/file_failure.hpp"
#include "dupelist/file_system.hpp"

namespace tarnveld {

inline constexpr char kListFileName[] = "TARNVELD.LST";
inline constexpr char kBadFileName[] = "TARNVELD.BAD";
inline constexpr char kTempFileName[] = "TARNVELD.TMP";

enum class ListFileKind { kMissing, kEmpty, kNotAList, kList };

// What a read of the list file found. Reads only: changes nothing on disk.
struct ListFileRead {
  ListFileKind kind = ListFileKind::kMissing;
  // A name that is not a regular file (a directory, a FIFO, a device) is a
  // failure: EISDIR for a directory, EINVAL for the others.
  std::vector<std::uint8_t> image;  // bytes 0 to 36,023 at most
  off_t size = 0;                   // the whole file's length
  std::optional<FileFailure> failure;
};
ListFileRead ReadListFile(FileSystem& fs, const std::string& path);

struct LoadResult {
  bool loaded = false;              // ListLoaded: the list came from the file
  std::vector<std::string> damage;  // what was wrong with a list that was rebuilt
  // Where a bad or damaged file was put, if anywhere; for a damaged list
  // whose copy already stood aside, that copy.
  std::string set_aside;
  // The fingerprint (list_format.hpp) of the list file the run goes on
  // from, as read: kMissingListFingerprint when none is left.
  std::uint64_t fingerprint = 0;
  // The list file's permission bits, so that the files kept beside it are
  // as private as it is; 0666 (less the umask) when there is none.
  mode_t mode = 0666;
  std::optional<FileFailure> failure;
};

// Loads "TARNVELD.LST" in `directory` into `list`. When nothing is loaded
// and nothing failed, `list` is untouched and no file of that name exists
// afterwards; after a failure `list` may hold anything. A damaged
// list is rebuilt (RebuildList in damage.hpp).
LoadResult LoadListFile(FileSystem& fs, const std::string& directory, DupeList& list);

// Removes what saves that were interrupted left in `directory`
// ("TARNVELD.TMP", "TARNVELD.TMP.n": empty, or a list whole or cut short)
// once `list` holds every entry in it; any other file of such a name stays.
// Called once the run's list is whole (the journal replayed). Returns how
// many it removed; what it cannot read or remove stays, unreported.
int RemoveInterruptedSaves(FileSystem& fs, const std::string& directory, const DupeList& list);

// Writes `list` to "TARNVELD.LST" in `directory`, atomically: the records,
// then the old file's bytes from 36,024 on (zero bytes up to 36,096 where it
// had none); the file never gets shorter. The new file keeps the old one's
// permission bits, and its owner and group where the program may give them
// (as root); anyone else's save makes the file theirs, with the old bits,
// in the old group where they belong to it. A
// "TARNVELD.LST" that is a symbolic link is saved where it points, the
// temporary file beside that file, also when the link points to no file yet
// (its directory must exist). A
// list the program may not write to is refused as write-protected. On a
// failure before the rename the old file is untouched; a failure to flush
// the directory after it leaves the new file in place, still reported,
// since the save may not last. No temporary file is ever left.
std::optional<FileFailure> SaveList(FileSystem& fs, const std::string& directory,
                                    const DupeList& list);

// Where a save of the list in `directory` writes: the list file once
// symbolic links are followed (also where it does not exist yet), and the
// directory that holds it, where the temporary file goes. Where the links
// cannot be followed, the name as it stands.
struct SavePlace {
  std::string directory;
  std::string path;
};
SavePlace FindSavePlace(FileSystem& fs, const std::string& directory);

}  // namespace tarnveld

#endif  // TARNVELD_DUPELIST_LIST_FILE_HPP_
