// The rules the list file and the journal follow so that what they put on
// the disk lasts and never overwrites another file: names joined to their
// directory, numbered names for files that must not replace one, the flush
// of a directory once a name in it was made or removed, and the moves and
// copies that set a file aside.

#ifndef TARNVELD_DUPELIST_DURABLE_FILES_HPP_
#define TARNVELD_DUPELIST_DURABLE_FILES_HPP_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dupelist/file_failure.hpp"
#include "dupelist/file_system.hpp"

namespace tarnveld {

// `name` in `directory`: "dir/name".
std::string JoinPath(const std::string& directory, std::string_view name);

// The names tried, in turn, for a file that must not overwrite another:
// `base` for attempt 0, then `base`.1, `base`.2 and so on; the first free
// one wins, and none is tried past kNameAttempts.
std::string NumberedName(std::string_view base, int attempt);
inline constexpr int kNameAttempts = 1000;

// Makes a file at the first free name of NumberedName(`base`) in
// `directory`: calls `make` with each name's path in turn while it answers
// -EEXIST (the name is taken), and stops at its first other answer, which
// it returns (0 made, or a negated errno), with `*path` the path it was
// given. -EEXIST once all kNameAttempts names are taken.
int MakeAtFirstFreeName(const std::string& directory, std::string_view base,
                        const std::function<int(const std::string& path)>& make, std::string* path);

// True when `name` is `base` or `base`, a dot and digits: a name that
// NumberedName gave, or would give past kNameAttempts.
bool IsNumberedName(std::string_view name, std::string_view base);

// Flushes `directory`, so that the names made or removed in it last: 0, or
// the negated errno. A file system that cannot flush a directory (EINVAL)
// is no failure.
int FlushDirectory(FileSystem& fs, const std::string& directory);

// Removes `path`: 0, also when nothing was there, or the negated errno.
int RemoveIfThere(FileSystem& fs, const std::string& path);

// The fixed locations a FatalReport shows for each step of setting a file
// aside; each caller has its own.
struct AsideLocations {
  std::uint16_t segment = 0;
  std::uint16_t create = 0;  // making the copy
  std::uint16_t write = 0;
  std::uint16_t sync = 0;
  std::uint16_t close = 0;
  std::uint16_t name = 0;  // giving the file its name aside
  std::uint16_t sync_directory = 0;
};

// Moves the file `path` to the first free name of NumberedName(`base`) in
// `directory`, never over another file, and flushes the directory.
// `*moved_to` names where it went.
std::optional<FileFailure> MoveAside(FileSystem& fs, const std::string& directory,
                                     const std::string& path, std::string_view base,
                                     const AsideLocations& where, std::string* moved_to);

// Copies `bytes` to the first free name of NumberedName(`base`) in
// `directory`, made with the permission bits of `mode` (less the umask),
// and the directory flushed; unless a copy with the same bytes already
// stands aside under one of those names, which `*copied_to` then names.
// The copy is written whole as `base`.TMP, flushed, and then renamed to its
// name, never over another file, so that neither a failure nor a kill
// leaves a part of a copy under any of those names; a `base`.TMP that a
// kill left is removed by the next copy.
std::optional<FileFailure> CopyAside(FileSystem& fs, const std::string& directory,
                                     const std::vector<std::uint8_t>& bytes, mode_t mode,
                                     std::string_view base, const AsideLocations& where,
                                     std::string* copied_to);

}  // namespace tarnveld

#endif  // TARNVELD_DUPELIST_DURABLE_FILES_HPP_
