#include "dupelist/journal.hpp"

#include <algorithm>
#include <cerrno>

#include "dupelist/damage.hpp"
#include "dupelist/durable_files.hpp"
#include "dupelist/entry_alphabet.hpp"
#include "dupelist/journal_format.hpp"
#include "dupelist/list_format.hpp"
#include "dupelist/lookup.hpp"

namespace tarnveld {

namespace {

namespace jf = journal_format;

// The fixed location each failing operation reports.
enum Where : std::uint16_t {
  kRead = 0x0301,
  kRemoveStale = 0x0312,
  kCreate = 0x0320,
  kOpen = 0x0324,
  kCut = 0x032A,
  kAppend = 0x0331,
  kSync = 0x0338,
  kSyncDirectory = 0x033F,
  kRemove = 0x0345,
  kSetAside = 0x0350,
  kSetAsideSyncDirectory = 0x0357,
  kCopyAsideCreate = 0x0360,
  kCopyAsideWrite = 0x0367,
  kCopyAsideSync = 0x036E,
  kCopyAsideClose = 0x0375,
  kCopyAsideName = 0x037C,
  kCopyAsideSyncDirectory = 0x0383,
};
constexpr std::uint16_t kJournalSegment = 0x0D3A;
// A journal that cannot be used is moved aside; one whose records are not
// all carried over is copied aside first.
constexpr AsideLocations kJournalAside = {kJournalSegment,       0, 0, 0, 0, kSetAside,
                                          kSetAsideSyncDirectory};
constexpr AsideLocations kJournalCopy = {kJournalSegment,        kCopyAsideCreate, kCopyAsideWrite,
                                         kCopyAsideSync,         kCopyAsideClose,  kCopyAsideName,
                                         kCopyAsideSyncDirectory};

FileFailure Failure(int negative_errno, Where where) {
  return FileFailure{-negative_errno, kJournalSegment, where};
}

}  // namespace

JournalContents ParseJournal(const std::vector<std::uint8_t>& bytes) {
  JournalContents contents;
  if (bytes.empty()) return contents;
  contents.kind = JournalContents::Kind::kNotAJournal;
  const std::optional<std::uint64_t> fingerprint =
      bytes.size() >= jf::kRecordSize ? jf::DecodeHeader(bytes.data()) : std::nullopt;
  if (fingerprint) {
    contents.kind = JournalContents::Kind::kJournal;
    contents.fingerprint = *fingerprint;
    contents.sound_size = static_cast<off_t>(jf::kRecordSize);
  }
  // Every record whose checksum holds counts, in file order, whatever its
  // number: records out of order, repeated or missing, or a second journal
  // joined on, lose nothing. The number only tells where the part that
  // stands as written ends.
  const std::size_t records = bytes.size() / jf::kRecordSize;
  bool in_order = fingerprint.has_value();
  for (std::size_t r = 1; r < records; ++r) {
    const std::uint8_t* record = bytes.data() + r * jf::kRecordSize;
    const std::optional<jf::Entry> entry = jf::DecodeAnyEntry(record);
    const bool typed = entry && IsEntryKey(entry->key.view());
    if (typed) contents.entries.push_back(entry->key);
    if (!entry && fingerprint) ++contents.damaged_records;
    if (entry && !typed) ++contents.refused_keys;
    in_order = in_order && typed && entry->number == static_cast<std::uint32_t>(r);
    if (in_order) {
      ++contents.before_damage;
      contents.sound_size += static_cast<off_t>(jf::kRecordSize);
    } else if (!typed) {
      contents.drops_records = true;
    }
  }
  if (fingerprint && bytes.size() % jf::kRecordSize != 0) {
    ++contents.damaged_records;
  }
  return contents;
}

Journal::Journal(FileSystem& fs, std::string directory, std::uint64_t list_fingerprint, mode_t mode)
    : fs_(fs),
      directory_(std::move(directory)),
      path_(JoinPath(directory_, kJournalFileName)),
      fingerprint_(list_fingerprint),
      // Its owner must be able to append to it in the next run, even when the
      // list is write-protected; group and others get what the list gives.
      mode_((mode & 0077) | 0600) {}

Journal::~Journal() = default;

std::optional<FileFailure> Journal::SetAside(JournalStart& start) {
  return MoveAside(fs_, directory_, path_, kBadJournalFileName, kJournalAside, &start.set_aside);
}

std::optional<FileFailure> Journal::RemoveStale() {
  if (const int r = RemoveIfThere(fs_, path_); r < 0) return Failure(r, kRemoveStale);
  return std::nullopt;
}

std::optional<FileFailure> Journal::SettleOtherList(const JournalContents& contents,
                                                    const DupeList& list, JournalStart& start) {
  // A save that ended just before a crash: the list holds every entry.
  const bool all_there =
      std::all_of(contents.entries.begin(), contents.entries.end(),
                  [&](const SlotKey& key) { return LookupEntry(list, key).found; });
  if (!all_there || contents.damaged_records > 0 || contents.refused_keys > 0) {
    start.set_aside_entries = static_cast<int>(contents.entries.size());
    return SetAside(start);
  }
  std::optional<FileFailure> failure = RemoveStale();
  start.removed = !failure;
  return failure;
}

std::optional<FileFailure> Journal::Replay(const JournalContents& contents,
                                           const std::vector<std::uint8_t>& bytes,
                                           const FileInfo& info, DupeList& list,
                                           JournalStart& start) {
  // Nothing readable is destroyed: what the first append will cut off and
  // not write again is copied aside first, the whole file as it stands.
  if (contents.drops_records) {
    if (auto failure = CopyAside(fs_, directory_, bytes, info.mode, kBadJournalFileName,
                                 kJournalCopy, &start.copied_aside)) {
      return failure;
    }
  }
  start.refused = contents.refused_keys;
  Finger finger;  // entries stored in order: no walk down the whole chain each
  for (const SlotKey& key : contents.entries) {
    const AddResult added = AddEntry(list, key, finger);
    if (added == AddResult::kFull) break;
    if (added == AddResult::kStored) ++start.recovered;
  }
  // Appends go on after the sound records; what follows them is cut off
  // first, and the sound records among it are written again.
  exists_ = existed_at_start_ = true;
  durable_size_ = contents.sound_size;
  dirty_ = static_cast<off_t>(bytes.size()) != contents.sound_size;
  next_number_ = static_cast<std::uint32_t>(contents.before_damage) + 1;
  start_sound_size_ = durable_size_;
  start_next_number_ = next_number_;
  pending_at_start_.assign(contents.entries.begin() + contents.before_damage,
                           contents.entries.end());
  pending_ = pending_at_start_;
  return std::nullopt;
}

JournalStart Journal::Recover(DupeList& list) {
  JournalStart start;
  std::vector<std::uint8_t> bytes;
  FileInfo info;
  // One byte more than a journal can hold tells a file too long to be one.
  const int r = fs_.ReadPart(path_, 0, jf::kMaxSize + 1, &bytes, &info);
  if (r == -ENOENT) return start;
  if (r < 0) {
    start.failure = Failure(r, kRead);
    return start;
  }
  JournalContents contents = ParseJournal(bytes);
  if (info.size > static_cast<off_t>(jf::kMaxSize)) {
    contents.kind = JournalContents::Kind::kNotAJournal;
  }
  switch (contents.kind) {
    case JournalContents::Kind::kEmpty:
      // Made by a run that was stopped before it wrote anything.
      start.failure = RemoveStale();
      break;
    case JournalContents::Kind::kNotAJournal:
      // Its entries cannot be replayed: without the header, the list they
      // were stored on is unknown.
      start.set_aside_entries = static_cast<int>(contents.entries.size());
      start.failure = SetAside(start);
      break;
    case JournalContents::Kind::kJournal:
      if (contents.fingerprint != fingerprint_) {
        start.failure = SettleOtherList(contents, list, start);
      } else {
        start.failure = Replay(contents, bytes, info, list, start);
      }
      break;
  }
  return start;
}

std::optional<FileFailure> Journal::Write(const std::vector<SlotKey>& keys) {
  if (!file_) {
    const int r = exists_ ? fs_.OpenAppend(path_, &file_) : fs_.NewFile(path_, mode_, &file_);
    if (r < 0) {
      file_.reset();
      return Failure(r, exists_ ? kOpen : kCreate);
    }
    if (!exists_) {
      exists_ = true;
      durable_size_ = 0;
      dirty_ = false;
    }
  }
  if (dirty_) {
    if (const int r = file_->Truncate(durable_size_); r < 0) return Failure(r, kCut);
    dirty_ = false;
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve((keys.size() + 1) * jf::kRecordSize);
  const bool with_header = durable_size_ == 0;
  if (with_header) {
    const jf::Record header = jf::EncodeHeader(fingerprint_);
    bytes.insert(bytes.end(), header.begin(), header.end());
  }
  std::uint32_t number = next_number_;
  for (const SlotKey& key : keys) {
    const jf::Record record = jf::EncodeEntry(number++, key);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  dirty_ = true;  // until the bytes are known to be on the disk
  if (const int r = file_->Append(bytes.data(), bytes.size()); r < 0) return Failure(r, kAppend);
  // A new file's size and name must last too, not only its data.
  if (const int r = with_header ? file_->Sync() : file_->DataSync(); r < 0) {
    return Failure(r, kSync);
  }
  if (!synced_directory_ && !existed_at_start_) {
    if (const int r = FlushDirectory(fs_, directory_); r < 0) return Failure(r, kSyncDirectory);
    synced_directory_ = true;
  }
  dirty_ = false;
  durable_size_ += static_cast<off_t>(bytes.size());
  next_number_ = number;
  return std::nullopt;
}

std::optional<FileFailure> Journal::Append(const SlotKey& key) {
  pending_.push_back(key);
  return CatchUp();
}

void Journal::Defer(const std::vector<SlotKey>& keys) {
  pending_.insert(pending_.end(), keys.begin(), keys.end());
}

std::optional<FileFailure> Journal::CatchUp() {
  if (pending_.empty()) return std::nullopt;
  std::optional<FileFailure> failure = Write(pending_);
  if (!failure) pending_.clear();
  return failure;
}

std::optional<FileFailure> Journal::Discard() {
  pending_.clear();
  if (file_) {
    file_->Close();
    file_.reset();
  }
  if (!exists_) return std::nullopt;
  if (const int r = RemoveIfThere(fs_, path_); r < 0) return Failure(r, kRemove);
  exists_ = false;
  if (const int r = FlushDirectory(fs_, directory_); r < 0) return Failure(r, kSyncDirectory);
  return std::nullopt;
}

std::optional<FileFailure> Journal::Rollback() {
  pending_.clear();
  if (!existed_at_start_) return Discard();
  if (!file_) return std::nullopt;  // nothing of this run reached the file
  // Back to the sound records the run found; those that followed a damaged
  // record are written again after them.
  durable_size_ = start_sound_size_;
  next_number_ = start_next_number_;
  dirty_ = true;
  return Write(pending_at_start_);
}

}  // namespace tarnveld
