// The journal "TARNVELD.JNL": every entry stored since "TARNVELD.LST" was
// last saved, on the disk before the operator sees the next prompt, so that
// a crash, a kill, a closed terminal or a failed save loses nothing.
//
// The list file is still written only by EXIT AND SAVE. The journal holds
// the entries stored on top of the list as it was read when the run started
// (journal_format.hpp has the bytes). At start-up a journal stored on top of
// the same list is replayed into it; after a save it is removed; EXIT ONLY
// puts it back as the run found it. A journal that cannot be used is never
// replayed and never thrown away:
//   - records cut short or damaged: the sound ones are recovered, and the
//     file is cut back to the sound part before anything is appended (the
//     sound records after a damaged one are written again);
//   - a file of that name that is not a journal (or its header is damaged):
//     moved aside, as a bad list file is, and the run starts without one;
//   - a journal of another list: removed when the list holds all its
//     entries already (a save that ended just before a crash), else moved
//     aside unreplayed;
//   - a name that is not a regular file, or a file that cannot be read: a
//     failure, as for the list file.
// A journal that cannot be written during the run changes nothing else: the
// entry is stored in memory, and every entry not yet in the journal goes
// there with the next one stored.

#ifndef TARNVELD_DUPELIST_JOURNAL_HPP_
#define TARNVELD_DUPELIST_JOURNAL_HPP_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dupelist/dupe_list.hpp"
#include "dupelist/file_system.hpp"
#include "dupelist/list_file.hpp"

namespace tarnveld {

inline constexpr char kJournalFileName[] = "TARNVELD.JNL";
inline constexpr char kBadJournalFileName[] = "TARNVELD.JNL.BAD";

// What the bytes of a journal hold. Reads nothing, changes nothing.
struct JournalContents {
  enum class Kind { kEmpty, kNotAJournal, kJournal };
  Kind kind = Kind::kEmpty;
  std::uint64_t fingerprint = 0;
  // The keys of every sound entry record, in file order, whatever its
  // number; for a file whose header is damaged (kNotAJournal) too, so that
  // they can be counted and shown, though never replayed. Only keys the
  // entry editor could have made: the others are counted in refused_keys.
  std::vector<SlotKey> entries;
  // How many of `entries` lead the file, numbered 1, 2, ... with nothing
  // between them: the part a run appends after, as it stands.
  int before_damage = 0;
  off_t sound_size = 0;     // the header and those records, in bytes
  int damaged_records = 0;  // damaged (a second header among them) or cut short
  int refused_keys = 0;     // sound records whose key no editor makes
  // Whether the part after sound_size holds a whole record that a rewrite
  // would not carry over: a damaged one, a second header or a refused key.
  bool drops_records = false;
};
JournalContents ParseJournal(const std::vector<std::uint8_t>& bytes);

// What the start of a run found.
struct JournalStart {
  int recovered = 0;          // entries the replay stored into the list
  int refused = 0;            // keys no editor makes, not replayed
  std::string set_aside;      // where an unusable journal was moved, if it was
  int set_aside_entries = 0;  // the sound entries it holds, not replayed
  // Where a copy of the journal was put before records it holds that the
  // run does not carry over are cut off, if it was.
  std::string copied_aside;
  bool removed = false;  // a journal of a list that held all its entries
  std::optional<FileFailure> failure;
};

class Journal {
 public:
  // The journal in `directory`, for the list file read at start-up with
  // `list_fingerprint` (list_format::kMissingListFingerprint for none); a
  // journal it makes gets the bits of `mode`, the list's, for group and
  // others, and read and write for its owner (less the umask).
  Journal(FileSystem& fs, std::string directory, std::uint64_t list_fingerprint,
          mode_t mode = 0666);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // At start-up, once `list` is loaded or initialised: replays a journal of
  // this list into it, silently, by the ordinary insertion (entries the list
  // holds already are skipped; the replay stops when the list is full), and
  // deals with a journal that cannot be used.
  JournalStart Recover(DupeList& list);

  // After `key` was stored: appends it, and every entry not yet written, and
  // flushes them to the disk. A failure leaves them waiting for the next call.
  std::optional<FileFailure> Append(const SlotKey& key);
  // After several were stored that may reach the disk a little later
  // (entries received from the shared list, which has them too): adds them
  // to what waits, writing nothing. The next Append or CatchUp writes them,
  // in the order stored, with its own flush.
  void Defer(const std::vector<SlotKey>& keys);
  // Writes every stored entry not yet on the disk, if any, and flushes them:
  // before a save, after a failed one, and as the run ends. A failure
  // leaves them waiting.
  std::optional<FileFailure> CatchUp();
  // True while stored entries are not yet on the disk.
  bool behind() const { return !pending_.empty(); }

  // After a save that succeeded: removes the journal and flushes the directory.
  std::optional<FileFailure> Discard();
  // EXIT ONLY: the journal back to what it held when the run started
  // (removed if the run made it).
  std::optional<FileFailure> Rollback();

 private:
  std::optional<FileFailure> Write(const std::vector<SlotKey>& keys);
  // The steps of Recover: removing a journal that holds nothing the list
  // lacks, moving one aside, a journal of another list, and the replay.
  std::optional<FileFailure> RemoveStale();
  std::optional<FileFailure> SetAside(JournalStart& start);
  std::optional<FileFailure> SettleOtherList(const JournalContents& contents, const DupeList& list,
                                             JournalStart& start);
  std::optional<FileFailure> Replay(const JournalContents& contents,
                                    const std::vector<std::uint8_t>& bytes, const FileInfo& info,
                                    DupeList& list, JournalStart& start);

  FileSystem& fs_;
  const std::string directory_;
  const std::string path_;
  const std::uint64_t fingerprint_;
  const mode_t mode_;
  std::unique_ptr<WritableFile> file_;
  bool exists_ = false;  // a journal of this run's list is on the disk
  bool existed_at_start_ = false;
  off_t durable_size_ = 0;  // bytes known to be sound and flushed
  bool dirty_ = false;      // bytes after durable_size_ to cut first
  bool synced_directory_ = false;
  std::uint32_t next_number_ = 1;
  off_t start_sound_size_ = 0;
  std::uint32_t start_next_number_ = 1;
  std::vector<SlotKey> pending_;           // stored, not yet on the disk
  std::vector<SlotKey> pending_at_start_;  // recovered, to be written again
};

}  // namespace tarnveld

#endif  // TARNVELD_DUPELIST_JOURNAL_HPP_
