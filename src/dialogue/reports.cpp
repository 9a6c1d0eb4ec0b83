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
static_assert(kLoadingText.size() == 50 && kFullText.size() == 46 && kDupeTail.size() == 10);

}  // namespace

void ShowLoading(Console& console) {
  console.SetColours(kLoadingColour, kBackground, kBackground);
  console.ClearScreen();
  console.MoveTo(kStatusRow, 1);
  console.PrintLine(kLoadingText);
  console.Show();
}

void ShowRecovered(Console& console, int entries, std::chrono::milliseconds pause) {
  console.MoveTo(kStatusRow, kRecoveredColumn);
  console.Print("RECOVERED " + std::to_string(entries) + (entries == 1 ? " ENTRY" : " ENTRIES") +
                " FROM TARNVELD.JNL");
  console.Pause(pause);
}

std::string FailureReport(const FileFailure& failure) {
  return failure.Message() + " at address " + failure.Location();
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
