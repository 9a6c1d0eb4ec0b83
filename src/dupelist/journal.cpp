#include "dupelist/journal.hpp"

#include <algorithm>
#include <cerrno>

#include "dupelist/damage.hpp"
#include "dupelist/durable_files.hpp"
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
};
constexpr std::uint16_t kJournalSegment = 0x0D3A;
constexpr AsideLocations kJournalAside = {kJournalSegment,       0, 0, 0, 0, kSetAside,
                                          kSetAsideSyncDirectory};

FileFailure Failure(int negative_errno, Where where) {
  return FileFailure{-negative_errno, kJournalSegment, where};
}

}  // namespace

JournalContents ParseJournal(const std::vector<std::uint8_t>& bytes) {
  JournalContents contents;
  if (bytes.empty()) return contents;
  if (bytes.size() < jf::kRecordSize) {
    contents.kind = JournalContents::Kind::kNotAJournal;
    return contents;
  }
  const std::optional<std::uint64_t> fingerprint = jf::DecodeHeader(bytes.data());
  if (!fingerprint) {
    contents.kind = JournalContents::Kind::kNotAJournal;
    return contents;
  }
  contents.kind = JournalContents::Kind::kJournal;
  contents.fingerprint = *fingerprint;
  contents.sound_size = static_cast<off_t>(jf::kRecordSize);
  const std::size_t records = bytes.size() / jf::kRecordSize - 1;
  std::uint32_t number = 1;  // the number the next sound record must carry
  bool damaged = false;
  for (std::size_t r = 1; r <= records; ++r) {
    const std::uint8_t* record = bytes.data() + r * jf::kRecordSize;
    const std::optional<SlotKey> key = jf::DecodeEntry(record, number);
    if (!key) {
      // A damaged record keeps its place in the numbering, so that what
      // follows it can still be read.
      ++contents.damaged_records;
      damaged = true;
      ++number;
      continue;
    }
    contents.entries.push_back(*key);
    ++number;
    if (!damaged) {
      ++contents.before_damage;
      contents.sound_size += static_cast<off_t>(jf::kRecordSize);
    }
  }
  if (bytes.size() % jf::kRecordSize != 0) ++contents.damaged_records;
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
  if (!all_there || contents.damaged_records > 0) return SetAside(start);
  std::optional<FileFailure> failure = RemoveStale();
  start.removed = !failure;
  return failure;
}

void Journal::Replay(const JournalContents& contents, off_t file_size, DupeList& list,
                     JournalStart& start) {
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
  dirty_ = file_size != contents.sound_size;
  next_number_ = static_cast<std::uint32_t>(contents.before_damage) + 1;
  start_sound_size_ = durable_size_;
  start_next_number_ = next_number_;
  pending_at_start_.assign(contents.entries.begin() + contents.before_damage,
                           contents.entries.end());
  pending_ = pending_at_start_;
}

JournalStart Journal::Recover(DupeList& list) {
  JournalStart start;
  std::vector<std::uint8_t> bytes;
  FileInfo info;
  const int r = fs_.ReadFile(path_, &bytes, &info);
  if (r == -ENOENT) return start;
  if (r < 0) {
    start.failure = Failure(r, kRead);
    return start;
  }
  const JournalContents contents = ParseJournal(bytes);
  switch (contents.kind) {
    case JournalContents::Kind::kEmpty:
      // Made by a run that was stopped before it wrote anything.
      start.failure = RemoveStale();
      break;
    case JournalContents::Kind::kNotAJournal:
      start.failure = SetAside(start);
      break;
    case JournalContents::Kind::kJournal:
      if (contents.fingerprint != fingerprint_) {
        start.failure = SettleOtherList(contents, list, start);
      } else {
        Replay(contents, static_cast<off_t>(bytes.size()), list, start);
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

std::optional<FileFailure> Journal::Record(const SlotKey& key) {
  pending_.push_back(key);
  return CatchUp();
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
