#include "dialogue/driver.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialogue/entry_editor.hpp"
#include "dialogue/layout.hpp"
#include "dialogue/notice_row.hpp"
#include "dialogue/partial.hpp"
#include "dialogue/reports.hpp"
#include "dupelist/damage.hpp"
#include "dupelist/dupe_list.hpp"
#include "dupelist/journal.hpp"
#include "dupelist/list_file.hpp"
#include "dupelist/lookup.hpp"
#include "share/contract.hpp"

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

void ShowCount(Console& console, const DupeList& list) {
  console.MoveTo(kStatusRow, kCountColumn);
  console.PrintIntegerLine(list.next_free());
  console.Pause(kStatusPause);
  console.MoveTo(kStatusRow, kCountColumn);
  console.PrintLine(kCountSpotClearing);
}

// The list as the run begins: loaded, or made empty behind
// "INITIALIZING LIST", with the journal of an unfinished run replayed onto
// it and what a save left behind cleaned up.
// `*notice` is what row 24 says of it until the first key.
std::optional<FileFailure> StartList(Console& console, FileSystem& fs, const std::string& directory,
                                     const LoadResult& load, Journal& journal, DupeList& list,
                                     std::string* notice) {
  if (!load.loaded) {
    console.MoveTo(kStatusRow, 1);
    console.PrintLine(kInitializingText);
    console.Show();
    list.Initialize();
  }
  const JournalStart recovery = journal.Recover(list);
  if (recovery.failure) return recovery.failure;
  *notice = StartNotice(recovery);
  // Only now does the list hold every entry such a file might.
  RemoveInterruptedSaves(fs, directory, list);
  if (recovery.recovered > 0) ShowRecovered(console, recovery.recovered, kStatusPause);
  return std::nullopt;
}

// Row 24 after the journal was written to: its notice while it is behind,
// none once it caught up.
void ShowJournal(const std::optional<FileFailure>& failure, NoticeRow& notices) {
  notices.Set(NoticeRow::Notice::kJournal, failure ? JournalNotice(*failure) : "");
}

// After `key` was typed and stored: on the disk before the operator sees
// the next prompt; a journal that cannot be written changes nothing else.
void RecordStored(Journal& journal, const SlotKey& key, NoticeRow& notices) {
  const std::optional<FileFailure> failure = journal.Record(key);
  notices.Set(NoticeRow::Notice::kSaveFailed, "");
  ShowJournal(failure, notices);
}

// Row 24 while the position works alone.
void ShowLink(const share::SharedList& shared, NoticeRow& notices) {
  const std::string reason = shared.alone_reason();
  notices.Set(NoticeRow::Notice::kShare, reason.empty() ? "" : ShareNotice(reason));
}

// The entries the shared list gave, into the list at once, as if typed
// here, silently; those the list holds already, and any once it is full,
// change nothing. They reach the journal with the next entry typed, or
// kReceivedJournalDelay after the first of them (JournalReceived): no flush
// for them stands between a key and its echo, and one killed before it is
// on the disk comes back from the server at the next link-up. Returns how
// many were stored.
int TakeReceived(share::SharedList& shared, DupeList& list, Journal& journal,
                 std::optional<std::chrono::steady_clock::time_point>& journal_due) {
  std::vector<SlotKey> stored;
  for (const std::string& entry : shared.TakeReceived()) {
    if (list.EntryCount() >= kMaxEntries) break;
    const SlotKey key = MakeEntryKey(entry);
    if (AddEntry(list, key) == AddResult::kStored) stored.push_back(key);
  }
  if (!stored.empty()) {
    journal.Defer(stored);
    if (!journal_due) journal_due = std::chrono::steady_clock::now() + kReceivedJournalDelay;
  }
  return static_cast<int>(stored.size());
}

// Once the time has come: the received entries on the disk, with whatever
// else waits. A journal that cannot be written keeps them waiting for the
// next entry typed, as it keeps a typed one.
void JournalReceived(Journal& journal, NoticeRow& notices,
                     std::optional<std::chrono::steady_clock::time_point>& journal_due) {
  if (!journal_due || std::chrono::steady_clock::now() < *journal_due) return;
  journal_due.reset();
  if (journal.behind()) ShowJournal(journal.CatchUp(), notices);
}

// --share at the start, once the list is read: every entry it holds offered
// (in the order stored, slot by slot), the shared list taken in and its
// count shown, as the journal's is.
void StartSharing(Console& console, share::SharedList& shared, DupeList& list, Journal& journal,
                  NoticeRow& notices) {
  std::vector<std::string> held;
  int unshared = 0;
  for (int slot = 1; slot <= list.EntryCount(); ++slot) {
    const std::string_view text = share::SharedEntryText(list.key(slot).view());
    if (share::IsSharedEntryText(text)) {
      held.emplace_back(text);
    } else {
      ++unshared;
    }
  }
  shared.Start(held, unshared);
  std::optional<std::chrono::steady_clock::time_point> now_due;
  const int received = TakeReceived(shared, list, journal, now_due);
  // Before the prompt: on the disk now, as the journal's recovery is.
  if (received > 0) {
    ShowJournal(journal.CatchUp(), notices);
    ShowReceived(console, received, kStatusPause);
  }
}

// While the operator is at the prompt, entries stored elsewhere come in
// through the same wait as the keys; with --partial the rows show them at
// once. `typed` is what the entry field holds.
void WatchSharedList(Console& console, share::SharedList& shared, DupeList& list, Journal& journal,
                     NoticeRow& notices, const DialogueOptions& options, const std::string& typed,
                     std::optional<std::chrono::steady_clock::time_point>& journal_due) {
  console.SetWatcher(
      {[&shared, &journal_due] {
         WaitFor wait = shared.Watch();
         if (journal_due && (!wait.until || *journal_due < *wait.until)) {
           wait.until = journal_due;
         }
         return wait;
       },
       [&console, &shared, &list, &journal, &notices, &options, &typed, &journal_due] {
         shared.Service();
         const int stored = TakeReceived(shared, list, journal, journal_due);
         ShowLink(shared, notices);
         if (stored > 0 && options.partial) ShowMatches(console, list, typed);
         JournalReceived(journal, notices, journal_due);
       }});
}

// The prompt on a cleared MessageLine, and the entry typed there; `typed`
// follows the field as it is typed. The start's notice on row 24 goes with
// the first key.
std::string PromptForEntry(Console& console, const DupeList& list, const DialogueOptions& options,
                           NoticeRow& notices, std::string& typed) {
  console.MoveTo(kMessageRow, kPromptColumn);
  console.PrintLine(kMessageLineClearing);
  console.MoveTo(kMessageRow, kPromptColumn);
  console.SetForeground(kPromptColour);
  console.Print(kPromptText);
  typed.clear();
  std::string entry = EditEntry(console, kFieldWidth, [&](std::string_view now) {
    notices.Set(NoticeRow::Notice::kStart, "");
    typed = now;
    if (options.partial) ShowMatches(console, list, typed);
  });
  notices.Set(NoticeRow::Notice::kStart, "");
  // Gone before the entry is acted on, so that the rest of the cycle is as
  // it is without the option.
  if (options.partial) ClearMatches(console);
  return entry;
}

// With --share, what the shared list says of an entry the list lacks: a
// dupe stored elsewhere goes into the list as a received entry, and an
// answer it cannot give leaves the list to decide alone.
AddResult AddShared(share::SharedList& shared, DupeList& list, Journal& journal,
                    std::string_view text, const SlotKey& key, NoticeRow& notices,
                    std::optional<std::chrono::steady_clock::time_point>& journal_due) {
  const share::SharedList::Answer answer = shared.Offer(text);
  ShowLink(shared, notices);
  // What a catch-up gave while the offer waited for it.
  TakeReceived(shared, list, journal, journal_due);
  if (answer == share::SharedList::Answer::kFull) return AddResult::kFull;
  const AddResult result = AddEntry(list, key);
  if (result == AddResult::kStored) RecordStored(journal, key, notices);
  // Now that the journal holds it, what the shared list still does for it.
  shared.Settle();
  ShowLink(shared, notices);
  return answer == share::SharedList::Answer::kDupe ? AddResult::kDupe : result;
}

// An entry that is no command word: stored and journaled, or reported as a
// dupe or as refused. With --share an entry the list lacks is offered to
// the shared list first (one it cannot hold, such as the empty entry, stays
// in this list alone).
void AddOrReport(Console& console, DupeList& list, Journal& journal, std::string_view entry,
                 NoticeRow& notices, share::SharedList* shared,
                 std::optional<std::chrono::steady_clock::time_point>& journal_due) {
  const SlotKey key = MakeEntryKey(entry);
  const std::string_view text = share::SharedEntryText(entry);
  const bool shareable = share::IsSharedEntryText(text);
  AddResult result;
  if (shared != nullptr && shareable && !LookupEntry(list, key).found) {
    result = AddShared(*shared, list, journal, text, key, notices, journal_due);
  } else {
    result = AddEntry(list, key);
    if (result == AddResult::kStored) {
      RecordStored(journal, key, notices);
      if (shared != nullptr && !shareable) shared->StoredUnshared();
    }
  }
  ShowAddResult(console, result, key);
}

// EXIT ONLY: the journal as the run found it, nothing saved.
RunResult EndUnsaved(Console& console, Journal& journal) {
  console.ClearScreen();
  if (const auto failure = journal.Rollback()) return FatalReport(console, *failure);
  console.EndRun();
  return RunResult{RunResult::End::kExitOnly, {}};
}

// EXIT AND SAVE: the list written behind "SAVING LIST", then the journal
// discarded. The run ends once the list is saved, or with the FatalReport
// when the save fails with every entry on the disk. A save that fails while
// an entry is held only in memory gives no end: the banner is drawn again
// with the report on row 24, and the operator may make room and save
// again, or leave with EXIT ONLY.
std::optional<RunResult> SaveAndEnd(Console& console, FileSystem& fs, const std::string& directory,
                                    const DupeList& list, Journal& journal, NoticeRow& notices) {
  console.ClearScreen();
  console.MoveTo(kStatusRow, 1);
  console.SetForeground(kSavingColour);
  console.PrintLine(kSavingText);
  console.Show();
  // Every entry on the disk before the save, so that a failed save loses
  // none; and again once a failed save has given back its room.
  journal.CatchUp();
  const std::optional<FileFailure> failure = SaveList(fs, directory, list);
  if (!failure) {
    // Should the journal outlast the save, the next start finds every entry
    // in the list and removes it; the save itself has succeeded.
    journal.Discard();
    console.SetColours(kEndColour, kEndBackground, kEndBackground);
    console.ClearScreen();
    console.EndRun();
    return RunResult{RunResult::End::kSaved, {}};
  }
  const std::optional<FileFailure> behind = journal.CatchUp();
  if (!behind) return FatalReport(console, *failure);
  DrawBanner(console);
  ShowJournal(behind, notices);
  notices.Set(NoticeRow::Notice::kSaveFailed, FailureReport(*failure));
  notices.Redraw();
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

}  // namespace

RunResult DialogueDriver(Console& console, FileSystem& fs, const std::string& directory,
                         const DialogueOptions& options) {
  auto list = std::make_unique<DupeList>();
  ShowLoading(console);
  const LoadResult load = LoadListFile(fs, directory, *list);
  if (load.failure) return FatalReport(console, *load.failure);
  Journal journal(fs, directory, load.fingerprint, load.mode);
  std::string start_notice;
  if (const auto failure = StartList(console, fs, directory, load, journal, *list, &start_notice)) {
    return FatalReport(console, *failure);
  }
  const LastJournalTry last_try{journal};
  NoticeRow notices(console);
  if (options.shared != nullptr) StartSharing(console, *options.shared, *list, journal, notices);
  DrawBanner(console);
  // Row 24 again after the banner cleared it, with the start's own notice.
  notices.Redraw();
  notices.Set(NoticeRow::Notice::kStart, start_notice);

  std::string typed;
  // When the entries received and not yet on the disk are written.
  std::optional<std::chrono::steady_clock::time_point> journal_due;
  // The watcher holds this run's list and journal: gone when the run ends.
  struct Unwatch {
    Console& console;
    ~Unwatch() { console.SetWatcher({}); }
  } unwatch{console};
  if (options.shared != nullptr) {
    ShowLink(*options.shared, notices);
    WatchSharedList(console, *options.shared, *list, journal, notices, options, typed, journal_due);
  }
  for (;;) {
    const std::string entry = PromptForEntry(console, *list, options, notices, typed);
    if (entry == kExitOnly) return EndUnsaved(console, journal);
    if (entry == kNumberInList) {
      ShowCount(console, *list);
    } else if (entry == kExitAndSave) {
      if (auto ended = SaveAndEnd(console, fs, directory, *list, journal, notices)) return *ended;
    } else {
      AddOrReport(console, *list, journal, entry, notices, options.shared, journal_due);
    }
  }
}

}  // namespace tarnveld
