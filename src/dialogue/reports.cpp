/*
 * Prints the reports on rows 10 and 12 and builds the texts of the notices. The recovery, sharing
 * and refusal reports hold the dialogue in Pause so that they can be read; the functions that
 * return a string draw nothing and leave the placing to the caller. Texts are printed over older
 * ones, so their widths and trailing blanks matter.
 */
#include "dialogue/reports.hpp"

#include <string>
#include <string_view>

#include "dialogue/layout.hpp"

namespace tarnveld {

namespace {

using namespace layout;

constexpr std::string_view kLoadingText = "                              LOADING TARNVELD.LST";
constexpr std::string_view kDupeText = "is a DUPE!";
constexpr std::string_view kFullText = "CAN'T ADD - THE LIST IS FULL!                 ";
constexpr std::string_view kDupeTail = "          ";
constexpr std::string_view kJournalNoticeText =
    ": CAN'T WRITE TARNVELD.JNL - ENTRIES KEPT IN MEMORY";
// The blanks are part of the layout: 30 of them put "LOADING" at column 31, where the later row 10
// texts start.
static_assert(kLoadingText.size() == 50 && kFullText.size() == 46 && kDupeTail.size() == 10);

}  // namespace

void ShowLoading(Console& console) {
  // The colours come before the clear, which fills the screen with the background set here.
  console.SetColours(kLoadingColour, kBackground, kBackground);
  console.ClearScreen();
  console.MoveTo(kStatusRow, 1);
  console.PrintLine(kLoadingText);
  console.Show();
}

void ShowRecovered(Console& console, int entries, std::chrono::milliseconds pause) {
  // Starts on the first letter of the loading text and is longer than it even for 1 entry (35
  // characters against 20), so no padding is needed.
  console.MoveTo(kStatusRow, kRecoveredColumn);
  console.Print("RECOVERED " + std::to_string(entries) + (entries == 1 ? " ENTRY" : " ENTRIES") +
                " FROM TARNVELD.JNL");
  console.Pause(pause);
}

void ShowReceived(Console& console, int entries, std::chrono::milliseconds pause) {
  // As wide as the longest, 1499 entries, so that it covers the recovery
  // text before it.
  constexpr std::size_t kWidth = 42;
  std::string text = "RECEIVED " + std::to_string(entries) +
                     (entries == 1 ? " ENTRY" : " ENTRIES") + " FROM THE SHARED LIST";
  // 1 entry makes 37 characters and gets 5 blanks; the longest recovery text, for 1499 entries,
  // has 40 and is covered as well.
  if (text.size() < kWidth) text.resize(kWidth, ' ');
  console.MoveTo(kStatusRow, kRecoveredColumn);
  console.Print(text);
  console.Pause(pause);
}

std::string ShareNotice(std::string_view reason) {
  return "SHARED LIST: " + std::string(reason) + " - WORKING ALONE";
}

std::string FailureReport(const FileFailure& failure) {
  return failure.Message() + " at address " + failure.Location();
}

namespace {

// The name of `path` without its directory.
std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only 1 takes the singular; 0 reads as plural.
std::string Counted(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string StartNotice(const JournalStart& start) {
  std::string text;
  // A journal set aside takes precedence: refused entries are mentioned only when set_aside is
  // empty, and with neither the text stays "".
  if (!start.set_aside.empty()) {
    text = "TARNVELD.JNL SET ASIDE AS " + BaseName(start.set_aside) + ": ";
    text +=
        start.set_aside_entries == 0
            ? std::string("NO SOUND ENTRIES")
            : Counted(start.set_aside_entries, "SOUND ENTRY", "SOUND ENTRIES") + ", NOT REPLAYED";
  } else if (start.refused > 0) {
    text = "TARNVELD.JNL: " + Counted(start.refused, "UNTYPABLE ENTRY", "UNTYPABLE ENTRIES") +
           " LEFT OUT, KEPT IN " + BaseName(start.copied_aside);
  }
  // A long file name can exceed the row; the cut also meets the 79 characters NoticeRow::Set
  // asserts.
  return text.substr(0, 79);  // one row, never scrolled
}

std::string JournalNotice(const FileFailure& failure) {
  return failure.Message() + std::string(kJournalNoticeText);
}

void ShowAddResult(Console& console, AddResult result, const SlotKey& key) {
  switch (result) {
    case AddResult::kStored:
      break;
    case AddResult::kDupe:
      console.Beep();
      console.SetForeground(kReportColour);
      console.MoveTo(kMessageRow, kPromptColumn);
      // The key, dupe text and tail follow one another from column 30 without moving the cursor,
      // so their order is their place on the row.
      console.Print(key.view());
      console.Print(" ");
      console.Print(kDupeText);
      console.PrintLine(kDupeTail);
      console.Pause(kReportPause);
      console.Beep();
      break;
    case AddResult::kFull:
      console.MoveTo(kMessageRow, kPromptColumn);
      console.SetForeground(kReportColour);
      console.PrintLine(kFullText);
      console.Pause(kReportPause);
      break;
  }
}

}  // namespace tarnveld
