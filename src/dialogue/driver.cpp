#include "dialogue/driver.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialogue/entry_editor.hpp"
#include "dialogue/known_view.hpp"
#include "dialogue/layout.hpp"
#include "dialogue/notice_row.hpp"
#include "dialogue/partial.hpp"
#include "dialogue/reports.hpp"
#include "dupelist/dupe_list.hpp"
#include "dupelist/journal.hpp"
#include "dupelist/list_file.hpp"
#include "dupelist/lookup.hpp"
#include "share/shared_list.hpp"

namespace tarnveld {

namespace {

using namespace layout;

// Banner lines are 79 characters, so that a line end after them never wraps.
constexpr std::string_view kTitleLine =
    "                      TARNVELD : HAM RADIO DUPING PROGRAM                      ";
constexpr std::string_view kPurposeLine =
    "        Free software for contest operators - type each station worked.        ";
constexpr std::string_view kHintLine =
    "              Remember to use ALL duping information at the prompt!            ";
constexpr std::string_view kExampleLine =
    "      For example:   >QX7ZRK-80-CW   to indicate a band and mode as well.      ";
constexpr std::string_view kInitializingText = "                               INITIALIZING LIST  ";
constexpr std::string_view kSavingText = "                                   SAVING LIST  ";
constexpr std::string_view kPromptText = ">";
constexpr std::string_view kMessageLineClearing =
    "                                                 ";
constexpr std::string_view kCountSpotClearing = "       ";

static_assert(kTitleLine.size() == 79 && kPurposeLine.size() == 79);
static_assert(kHintLine.size() == 79 && kExampleLine.size() == 79);
static_assert(kInitializingText.size() == 50 && kSavingText.size() == 48);
static_assert(kMessageLineClearing.size() == 49 && kCountSpotClearing.size() == 7);

constexpr std::string_view kExitOnly = "EXIT ONLY";
constexpr std::string_view kNumberInList = "NUMBER IN LIST";
constexpr std::string_view kExitAndSave = "EXIT AND SAVE";

RunResult FatalReport(Console& console, const FileFailure& failure) {
  const std::string line = FailureReport(failure);
  console.PrintLine();
  console.PrintLine(line);
  console.PrintLine();
  console.EndRun();
  return RunResult{RunResult::End::kFatal, "\n" + line + "\n\n"};
}

void DrawBanner(Console& console) {
  console.SetColours(kBannerColour, kBackground, kBackground);
  console.ClearScreen();
  console.SetColours(kBannerColour, kBackground, kBackground);
  console.MoveTo(kTitleRow, 1);
  console.PrintLine(kTitleLine);
  console.PrintLine();
  console.PrintLine(kPurposeLine);
  console.MoveTo(kHintRow, 1);
  console.PrintLine(kHintLine);
  console.MoveTo(kExampleRow, 1);
  console.PrintLine(kExampleLine);
}

// One run of the dialogue, from the list read to the run's end: what every
// step of it works on.
class Run {
 public:
  Run(Console& console, FileSystem& fs, const std::string& directory,
      const DialogueOptions& options, DupeList& list, Journal& journal)
      : console_(console),
        fs_(fs),
        directory_(directory),
        options_(options),
        shared_(options.shared),
        list_(list),
        journal_(journal),
        notices_(console) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // The rest of the run, once the list is read as `load` says.
  RunResult Go(const LoadResult& load);

 private:
  std::optional<FileFailure> StartList(const LoadResult& load, std::string* notice);
  void ShowCount();
  void ShowJournal(const std::optional<FileFailure>& failure);
  void AfterStored(const SlotKey& key);
  void ShowLink();
  int TakeReceived();
  void JournalReceived();
  void StartSharing();
  void WatchSharedList();
  std::string PromptForEntry();
  AddResult AddShared(std::string_view text, const SlotKey& key);
  void AddOrReport(std::string_view entry);
  RunResult EndUnsaved();
  std::optional<RunResult> SaveAndEnd();

  Console& console_;
  FileSystem& fs_;
  const std::string& directory_;
  const DialogueOptions& options_;
  share::SharedList* const shared_;  // null for a position on its own
  DupeList& list_;
  Journal& journal_;
  NoticeRow notices_;
  // What the entry field holds, as it is typed.
  std::string typed_;
  // When the entries received and not yet on the disk are written.
  std::optional<std::chrono::steady_clock::time_point> journal_due_;
};

void Run::ShowCount() {
  console_.MoveTo(kStatusRow, kCountColumn);
  console_.PrintIntegerLine(list_.next_free());
  console_.Pause(kStatusPause);
  console_.MoveTo(kStatusRow, kCountColumn);
  console_.PrintLine(kCountSpotClearing);
}

// The list as the run begins: loaded, or made empty behind
// "INITIALIZING LIST", with the journal of an unfinished run replayed onto
// it and what a save left behind cleaned up.
// `*notice` is what row 24 says of it until the first key.
std::optional<FileFailure> Run::StartList(const LoadResult& load, std::string* notice) {
  if (!load.loaded) {
    console_.MoveTo(kStatusRow, 1);
    console_.PrintLine(kInitializingText);
    console_.Show();
    list_.Initialize();
  }
  const JournalStart recovery = journal_.Recover(list_);
  if (recovery.failure) return recovery.failure;
  *notice = StartNotice(recovery);
  // Only now does the list hold every entry such a file might.
  RemoveInterruptedSaves(fs_, directory_, list_);
  if (recovery.recovered > 0) ShowRecovered(console_, recovery.recovered, kStatusPause);
  return std::nullopt;
}

// Row 24 after the journal was written to: its notice while it is behind,
// none once it caught up.
void Run::ShowJournal(const std::optional<FileFailure>& failure) {
  notices_.Set(NoticeRow::Notice::kJournal, failure ? JournalNotice(*failure) : "");
}

// After `key` was typed and stored: on the disk before the operator sees
// the next prompt (a journal that cannot be written changes nothing else),
// and row 24's notice of a failed save gone, the list having changed since.
void Run::AfterStored(const SlotKey& key) {
  const std::optional<FileFailure> failure = journal_.Append(key);
  notices_.Set(NoticeRow::Notice::kSaveFailed, "");
  ShowJournal(failure);
}

// Row 24 while the position works alone.
void Run::ShowLink() {
  const std::string reason = shared_->alone_reason();
  notices_.Set(NoticeRow::Notice::kShare, reason.empty() ? "" : ShareNotice(reason));
}

// The entries the shared list gave, into the list at once, as if typed
// here, silently; those the list holds already change nothing, and the
// first the list has no room for ends the batch, closing the list as a
// typed one would. They reach the journal with the next entry typed, or
// kReceivedJournalDelay after the first of them (JournalReceived): no flush
// for them stands between a key and its echo, and one lost in a kill before
// it is on the disk comes back from the server at the next link-up.
// Returns how many were stored.
int Run::TakeReceived() {
  std::vector<SlotKey> stored;
  for (const std::string& entry : shared_->TakeReceived()) {
    const SlotKey key = MakeEntryKey(entry);
    const AddResult added = AddEntry(list_, key);
    if (added == AddResult::kFull) break;
    if (added == AddResult::kStored) stored.push_back(key);
  }
  if (!stored.empty()) {
    journal_.Defer(stored);
    if (!journal_due_) journal_due_ = std::chrono::steady_clock::now() + kReceivedJournalDelay;
  }
  return static_cast<int>(stored.size());
}

// Once the time has come: the received entries on the disk, with whatever
// else waits. A journal that cannot be written keeps them waiting for the
// next entry typed, as it keeps a typed one.
void Run::JournalReceived() {
  if (!journal_due_ || std::chrono::steady_clock::now() < *journal_due_) return;
  journal_due_.reset();
  if (journal_.behind()) ShowJournal(journal_.CatchUp());
}

// --share at the start, once the list is read: every entry it holds offered
// and how many others it holds, the shared list taken in, on the disk, and
// its count shown, as the journal's is.
void Run::StartSharing() {
  std::vector<std::string> held;
  int unshared = 0;
  // The list is sound by now: its n-th entry in slot n.
  for (int slot = 1; slot <= list_.EntryCount(); ++slot) {
    const std::string_view text = share::SharedEntryText(list_.key(slot).view());
    if (share::IsSharedEntryText(text)) {
      held.emplace_back(text);
    } else {
      ++unshared;
    }
  }
  shared_->Start(held, unshared);
  if (const int received = TakeReceived(); received > 0) {
    // Before the prompt: on the disk now, as the journal's recovery is.
    journal_due_.reset();
    ShowJournal(journal_.CatchUp());
    ShowReceived(console_, received, kStatusPause);
  }
}

// While the operator is at the prompt, entries stored elsewhere come in
// through the same wait as the keys; with --partial the rows show them at
// once. The wait also ends when the received entries are due in the journal.
void Run::WatchSharedList() {
  console_.SetWatcher({[this] {
                         WaitFor wait = shared_->Watch();
                         if (journal_due_ && (!wait.until || *journal_due_ < *wait.until)) {
                           wait.until = journal_due_;
                         }
                         return wait;
                       },
                       [this] {
                         shared_->Service();
                         const int stored = TakeReceived();
                         ShowLink();
                         if (stored > 0 && options_.partial) ShowMatches(console_, list_, typed_);
                         JournalReceived();
                       }});
}

// The prompt on a cleared MessageLine, and the entry typed there; `typed_`
// follows the field as it is typed. The start's notice on row 24 goes with
// the first key.
std::string Run::PromptForEntry() {
  console_.MoveTo(kMessageRow, kPromptColumn);
  console_.PrintLine(kMessageLineClearing);
  console_.MoveTo(kMessageRow, kPromptColumn);
  console_.SetForeground(kPromptColour);
  console_.Print(kPromptText);
  typed_.clear();
  std::string entry = EditEntry(console_, kFieldWidth, [&](std::string_view now) {
    notices_.Set(NoticeRow::Notice::kStart, "");
    typed_ = now;
    if (options_.partial) ShowMatches(console_, list_, typed_);
    if (options_.known != nullptr) ShowKnownCalls(console_, *options_.known, typed_);
  });
  notices_.Set(NoticeRow::Notice::kStart, "");
  // Gone before the entry is acted on, so that the rest of the cycle is as
  // it is without the option.
  if (options_.partial) ClearMatches(console_);
  if (options_.known != nullptr) ClearKnownCalls(console_);
  return entry;
}

// With --share, what the shared list says of an entry the list lacks: a
// dupe stored elsewhere goes into the list as a received entry, and an
// answer it cannot give leaves the list to decide alone.
AddResult Run::AddShared(std::string_view text, const SlotKey& key) {
  const share::SharedList::Answer answer = shared_->Offer(text);
  ShowLink();
  // What a catch-up gave while the offer waited for it.
  TakeReceived();
  if (answer == share::SharedList::Answer::kFull) return AddResult::kFull;
  const AddResult result = AddEntry(list_, key);
  if (result == AddResult::kStored) AfterStored(key);
  // Now that the journal holds it, what the shared list still does for it.
  shared_->Settle();
  ShowLink();
  return answer == share::SharedList::Answer::kDupe ? AddResult::kDupe : result;
}

// An entry that is no command word: stored and journaled, or reported as a
// dupe or as refused. With --share an entry the list lacks is offered to
// the shared list first (one it cannot hold, such as the empty entry, stays
// in this list alone).
void Run::AddOrReport(std::string_view entry) {
  const SlotKey key = MakeEntryKey(entry);
  const std::string_view text = share::SharedEntryText(entry);
  AddResult result;
  const bool shareable = share::IsSharedEntryText(text);
  if (shared_ != nullptr && shareable && !LookupEntry(list_, key).found) {
    result = AddShared(text, key);
  } else {
    result = AddEntry(list_, key);
    if (result == AddResult::kStored) {
      AfterStored(key);
      if (shared_ != nullptr && !shareable) shared_->StoredUnshared();
    }
  }
  ShowAddResult(console_, result, key);
}

// EXIT ONLY: the journal as the run found it, nothing saved.
RunResult Run::EndUnsaved() {
  console_.ClearScreen();
  if (const auto failure = journal_.Rollback()) return FatalReport(console_, *failure);
  console_.EndRun();
  return RunResult{RunResult::End::kExitOnly, {}};
}

// EXIT AND SAVE: the list written behind "SAVING LIST", then the journal
// discarded. The run ends once the list is saved, or with the FatalReport
// when the save fails with every entry on the disk. A save that fails while
// an entry is held only in memory gives no end: the banner is drawn again
// with the report on row 24, and the operator may make room and save
// again, or leave with EXIT ONLY.
std::optional<RunResult> Run::SaveAndEnd() {
  console_.ClearScreen();
  console_.MoveTo(kStatusRow, 1);
  console_.SetForeground(kSavingColour);
  console_.PrintLine(kSavingText);
  console_.Show();
  // Every entry on the disk before the save, so that a failed save loses
  // none; and again once a failed save has given back its room.
  journal_.CatchUp();
  const std::optional<FileFailure> failure = SaveList(fs_, directory_, list_);
  if (!failure) {
    // Should the journal outlast the save, the next start finds every entry
    // in the list and removes it; the save itself has succeeded.
    journal_.Discard();
    console_.SetColours(kEndColour, kEndBackground, kEndBackground);
    console_.ClearScreen();
    console_.EndRun();
    return RunResult{RunResult::End::kSaved, {}};
  }
  const std::optional<FileFailure> behind = journal_.CatchUp();
  if (!behind) return FatalReport(console_, *failure);
  DrawBanner(console_);
  ShowJournal(behind);
  notices_.Set(NoticeRow::Notice::kSaveFailed, FailureReport(*failure));
  notices_.Redraw();
  return std::nullopt;
}

// However the run ends, one last try to bring the journal up to date: a
// hang-up or a termination signal unwinds through here.
struct LastJournalTry {
  Journal& journal;
  ~LastJournalTry() {
    try {
      journal.CatchUp();
    } catch (...) {  // nothing may leave a destructor
    }
  }
};

RunResult Run::Go(const LoadResult& load) {
  std::string start_notice;
  if (const auto failure = StartList(load, &start_notice)) return FatalReport(console_, *failure);
  const LastJournalTry last_try{journal_};
  if (shared_ != nullptr) StartSharing();
  DrawBanner(console_);
  // Row 24 again after the banner cleared it, with the start's own notice.
  notices_.Redraw();
  if (start_notice.empty() && options_.unlocked) start_notice = kUnlockedNotice;
  // What the known calls' file left out waits behind the other notices.
  if (start_notice.empty() && options_.known != nullptr) {
    start_notice = KnownCallsNotice(*options_.known);
  }
  notices_.Set(NoticeRow::Notice::kStart, start_notice);

  // The watcher holds this run: gone when the run ends.
  struct Unwatch {
    Console& console;
    ~Unwatch() { console.SetWatcher({}); }
  } unwatch{console_};
  if (shared_ != nullptr) {
    ShowLink();
    WatchSharedList();
  }
  for (;;) {
    const std::string entry = PromptForEntry();
    if (entry == kExitOnly) return EndUnsaved();
    if (entry == kNumberInList) {
      ShowCount();
    } else if (entry == kExitAndSave) {
      if (auto ended = SaveAndEnd()) return *ended;
    } else {
      AddOrReport(entry);
    }
  }
}

}  // namespace

RunResult DialogueDriver(Console& console, FileSystem& fs, const std::string& directory,
                         const DialogueOptions& options) {
  auto list = std::make_unique<DupeList>();
  ShowLoading(console);
  const LoadResult load = LoadListFile(fs, directory, *list);
  if (load.failure) return FatalReport(console, *load.failure);
  Journal journal(fs, directory, load.fingerprint, load.mode);
  Run run(console, fs, directory, options, *list, journal);
  return run.Go(load);
}

}  // namespace tarnveld
