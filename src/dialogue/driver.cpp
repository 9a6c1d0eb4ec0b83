#include "dialogue/driver.hpp"

#include <memory>
#include <optional>
#include <string_view>

#include "dialogue/entry_editor.hpp"
#include "dialogue/layout.hpp"
#include "dialogue/notice_row.hpp"
#include "dialogue/partial.hpp"
#include "dialogue/reports.hpp"
#include "dupelist/dupe_list.hpp"
#include "dupelist/journal.hpp"
#include "dupelist/list_file.hpp"
#include "dupelist/lookup.hpp"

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
std::optional<FileFailure> StartList(Console& console, FileSystem& fs, const std::string& directory,
                                     const LoadResult& load, Journal& journal, DupeList& list) {
  if (!load.loaded) {
    console.MoveTo(kStatusRow, 1);
    console.PrintLine(kInitializingText);
    console.Show();
    list.Initialize();
  }
  const JournalStart recovery = journal.Recover(list);
  if (recovery.failure) return recovery.failure;
  // Only now does the list hold every entry such a file might.
  RemoveInterruptedSaves(fs, directory, list);
  if (recovery.recovered > 0) ShowRecovered(console, recovery.recovered, kStatusPause);
  return std::nullopt;
}

// The prompt on a cleared MessageLine, and the entry typed there.
std::string PromptForEntry(Console& console, const DupeList& list, const DialogueOptions& options) {
  console.MoveTo(kMessageRow, kPromptColumn);
  console.PrintLine(kMessageLineClearing);
  console.MoveTo(kMessageRow, kPromptColumn);
  console.SetForeground(kPromptColour);
  console.Print(kPromptText);
  if (!options.partial) return EditEntry(console, kFieldWidth);
  std::string entry = EditEntry(console, kFieldWidth,
                                [&](std::string_view typed) { ShowMatches(console, list, typed); });
  // Gone before the entry is acted on, so that the rest of the cycle is as
  // it is without the option.
  ClearMatches(console);
  return entry;
}

// An entry that is no command word: stored and journaled, or reported as a
// dupe or as refused. Row 24 says while the journal cannot be written.
void AddOrReport(Console& console, DupeList& list, Journal& journal, const SlotKey& key,
                 NoticeRow& notices) {
  const AddResult result = AddEntry(list, key);
  if (result == AddResult::kStored) {
    // On the disk before the operator sees the next prompt; a journal that
    // cannot be written changes nothing else.
    const std::optional<FileFailure> failure = journal.Record(key);
    notices.Set(NoticeRow::Notice::kSaveFailed, "");
    notices.Set(NoticeRow::Notice::kJournal, failure ? JournalNotice(*failure) : "");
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
  notices.Set(NoticeRow::Notice::kJournal, JournalNotice(*behind));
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
  if (const auto failure = StartList(console, fs, directory, load, journal, *list)) {
    return FatalReport(console, *failure);
  }
  DrawBanner(console);

  const LastJournalTry last_try{journal};
  NoticeRow notices(console);
  for (;;) {
    const std::string entry = PromptForEntry(console, *list, options);
    if (entry == kExitOnly) return EndUnsaved(console, journal);
    if (entry == kNumberInList) {
      ShowCount(console, *list);
    } else if (entry == kExitAndSave) {
      if (auto ended = SaveAndEnd(console, fs, directory, *list, journal, notices)) return *ended;
    } else {
      AddOrReport(console, *list, journal, MakeEntryKey(entry), notices);
    }
  }
}

}  // namespace tarnveld
