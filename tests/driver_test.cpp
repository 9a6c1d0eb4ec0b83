// Whole dialogues on the in-memory screen: start-up, the banner, the prompt
// loop, the command words and the ends of the run.

#include "dialogue/driver.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "dupelist/dupe_list.hpp"
#include "dupelist/file_system.hpp"
#include "dupelist/journal.hpp"
#include "dupelist/list_file.hpp"
#include "dupelist/lookup.hpp"
#include "support/faulty_file_system.hpp"
#include "support/scripted_device.hpp"
#include "support/temp_dir.hpp"

namespace tarnveld {
namespace {

using testing::Event;

// The three banner texts are 79 columns wide; ExpectBanner adds a blank to compare the full 80.
const std::string kTitle =
    "                      TARNVELD : HAM RADIO DUPING PROGRAM                      ";
const std::string kHint =
    "              Remember to use ALL duping information at the prompt!            ";
const std::string kExample =
    "      For example:   >QX7ZRK-80-CW   to indicate a band and mode as well.      ";

// Each test gets a fixture of its own, and so an empty directory, an empty script and a blank
// history. Keys are queued first, then Run() plays them, and the checks read the recorded events
// and the last screen shown.
class Dialogue : public ::testing::Test {
 protected:
  // Runs the dialogue until its end or the end of the script.
  RunResult Run() { return Run(fs_); }
  // Taking the file system as an argument lets a test put in one that fails. Only ScriptEnded is
  // caught, so a test that expects RunInterrupted calls DialogueDriver itself.
  RunResult Run(FileSystem& fs) {
    try {
      return DialogueDriver(console_, fs, dir_.path());
    } catch (const testing::ScriptEnded&) {
      // The result returned here is a default one and says nothing of how the dialogue ended; this
      // flag tells the two cases apart.
      script_ended_ = true;
      return {};
    }
  }

  // The screen as shown when the program first waited for a key.
  const Screen& FirstPrompt() const {
    for (const Event& e : device_.events()) {
      if (e.kind == Event::Kind::kKeyRead) return e.screen;
    }
    // ASSERT macros cannot be used in a function that returns a value, so the failure is added by
    // hand and the last screen is returned to keep the reference valid.
    ADD_FAILURE() << "the program never waited for a key";
    return device_.shown();
  }

  // Every screen shown while the program paused, in order.
  std::vector<Screen> PauseScreens() const {
    // Each event carries the screen as it was at that moment, so a count or report that was later
    // erased can still be checked.
    std::vector<Screen> screens;
    for (const Event& e : device_.events()) {
      if (e.kind == Event::Kind::kPause) screens.push_back(e.screen);
    }
    return screens;
  }

  // The entries must differ from one another and fit the list, since each has to come back as
  // kStored. A failed ASSERT leaves this helper only, not the test that called it.
  void WriteList(const std::vector<std::string>& entries) {
    auto list = std::make_unique<DupeList>();
    list->Initialize();
    for (const auto& e : entries) ASSERT_EQ(AddEntry(*list, MakeEntryKey(e)), AddResult::kStored);
    ASSERT_FALSE(SaveList(fs_, dir_.path(), *list).has_value());
  }

  testing::TempDir dir_;
  PosixFileSystem fs_;
  testing::ScriptedDevice device_;
  // The console is built on device_, so it must be declared after it.
  Console console_{device_, device_};
  bool script_ended_ = false;
};

// The text is compared over its own length, but the colours over the whole row. The ASSERTs stop
// at the first wrong column, so a wrongly coloured row gives one failure instead of eighty.
void ExpectRow(const Screen& screen, int row, const std::string& text, int fg, int bg) {
  SCOPED_TRACE("row " + std::to_string(row));
  EXPECT_EQ(screen.Text(row, 1, static_cast<int>(text.size())), text);
  for (int c = 1; c <= kScreenColumns; ++c) {
    ASSERT_EQ(screen.at(row, c).fg, fg) << "column " << c;
    ASSERT_EQ(screen.at(row, c).bg, bg) << "column " << c;
  }
}

// Rows 4 to 20 and row 22 are left unchecked, so this also holds while a count stands on row 10 or
// a report on row 12.
void ExpectBanner(const Screen& screen) {
  ExpectRow(screen, 1, kTitle + " ", 14, 1);
  ExpectRow(screen, 2, std::string(80, ' '), 14, 1);
  // The large lettering spans columns 9 to 71, with margins of 8 and 9 blanks: 8 + 63 + 9 = 80.
  EXPECT_EQ(screen.Text(3, 1, 8), "        ");
  EXPECT_EQ(screen.Text(3, 72, 80), std::string(9, ' '));
  EXPECT_EQ(screen.at(3, 9).fg, 14);
  EXPECT_NE(screen.at(3, 9).code, ' ');
  EXPECT_NE(screen.at(3, 71).code, ' ');
  ExpectRow(screen, 21, kHint + " ", 14, 1);
  ExpectRow(screen, 23, kExample + " ", 14, 1);
  // Six blanks, the 12 characters of "For example:" and three more blanks put the sign in column
  // 22.
  EXPECT_EQ(screen.at(23, 22).code, '>');
  for (int row : {24, 25}) ExpectRow(screen, row, std::string(80, ' '), 14, 1);
  EXPECT_EQ(screen.border, 1);
}

TEST_F(Dialogue, AFreshStartShowsLoadingThenInitializingThenTheBanner) {
  // The script is empty, so the interrupt strikes at the first wait for a key, with the banner and
  // the prompt already shown.
  device_.InterruptAtEnd();
  EXPECT_THROW(DialogueDriver(console_, fs_, dir_.path()), RunInterrupted);
  // Nothing was created by the start.
  EXPECT_TRUE(dir_.Names().empty());
  const Screen& prompt = FirstPrompt();
  ExpectBanner(prompt);
  EXPECT_EQ(prompt.at(12, 30), (Cell{'>', 27, 1}));
  // The field is 20 columns wide, 31 to 50, right after the prompt sign, and the cursor waits on
  // its first column.
  for (int c = 31; c <= 50; ++c) EXPECT_EQ(prompt.at(12, c), (Cell{'_', 15, 1})) << c;
  EXPECT_EQ(prompt.Text(12, 51, 80), std::string(30, ' '));
  EXPECT_EQ(prompt.row, 12);
  EXPECT_EQ(prompt.column, 31);
}

TEST_F(Dialogue, StartUpTextsReachTheDeviceBeforeTheBanner) {
  // Recording must be on before the run, because the start-up texts are gone from the screen by
  // the first prompt.
  device_.RecordEveryShow();
  Run();
  const auto& fresh = device_.shown_history();
  ASSERT_GE(fresh.size(), 3u);
  EXPECT_EQ(fresh[0].Text(10, 1, 50), std::string(30, ' ') + "LOADING TARNVELD.LST");
  EXPECT_EQ(fresh[0].at(10, 31), (Cell{'L', 30, 1}));
  EXPECT_EQ(fresh[0].Text(1), std::string(80, ' '));
  // This text starts one column further right than the loading text and is shorter. The blank in
  // column 31 and the two after "LIST" show that nothing of the longer text is left.
  EXPECT_EQ(fresh[1].Text(10, 1, 50), std::string(31, ' ') + "INITIALIZING LIST  ");
  EXPECT_EQ(fresh[1].at(10, 32), (Cell{'I', 30, 1}));

  // With a list on disk the second start must skip the initializing text. It runs on its own
  // device, so its history holds nothing of the first run.
  WriteList({"W1AW"});
  testing::ScriptedDevice device;
  device.RecordEveryShow();
  Console console(device, device);
  EXPECT_THROW(DialogueDriver(console, fs_, dir_.path()), testing::ScriptEnded);
  ASSERT_GE(device.shown_history().size(), 2u);
  EXPECT_EQ(device.shown_history()[0].Text(10, 31, 50), "LOADING TARNVELD.LST");
  for (const Screen& s : device.shown_history()) {
    EXPECT_EQ(s.Text(10).find("INITIALIZING"), std::string::npos);
  }
}

TEST_F(Dialogue, TypingEchoesInTheField) {
  // No Enter follows, so the script ends with the entry still open in the field.
  device_.Type("QX7");
  Run();
  // The sign, three letters and 17 underscores fill columns 30 to 50; the cursor has moved from 31
  // to 34.
  EXPECT_EQ(device_.shown().Text(12, 30, 50), ">QX7_________________");
  EXPECT_EQ(device_.shown().row, 12);
  EXPECT_EQ(device_.shown().column, 34);
}

TEST_F(Dialogue, NumberInListShowsTheNextFreeSlotForAPauseThenErasesIt) {
  device_.Enter("NUMBER IN LIST");
  device_.Enter("K1");
  device_.Enter("NUMBER IN LIST");
  Run();
  const std::vector<Screen> pauses = PauseScreens();
  // Only the two commands pause; storing K1 between them does not.
  ASSERT_EQ(device_.pauses(), (std::vector<std::chrono::milliseconds>{kStatusPause, kStatusPause}));
  // The number is the slot the next entry will take, not the count of entries, so an empty list
  // shows 1. It stands in column 49 with a blank on either side.
  EXPECT_EQ(pauses[0].Text(10, 47, 51), "  1  ");
  EXPECT_EQ(pauses[0].at(10, 49), (Cell{'1', 15, 1}));
  EXPECT_EQ(pauses[0].Text(12, 30, 50), ">NUMBER IN LIST______");
  EXPECT_EQ(pauses[1].Text(10, 48, 50), " 2 ");
  EXPECT_EQ(device_.shown().Text(10, 1, 80), std::string(80, ' '));
  // The erasing blanks keep the foreground of the number, 15, not that of the banner, 14.
  EXPECT_EQ(device_.shown().at(10, 48), (Cell{' ', 15, 1}));
  ExpectBanner(device_.shown());
}

// The near misses differ from a command by capitals, a blank before or after, or a missing end.
// Each must be taken as an ordinary entry.
TEST_F(Dialogue, OnlyTheExactCommandWordsAreCommands) {
  for (const char* near_miss :
       {"exit only", "EXIT ONLY ", "EXIT", " EXIT ONLY", "NUMBER IN LIS", "EXIT AND SAVE "}) {
    device_.Enter(near_miss);
  }
  device_.Enter("NUMBER IN LIST");
  device_.Enter("EXIT ONLY");
  const RunResult result = Run();
  // The run ended through the command, not because the script ran out of keys.
  EXPECT_FALSE(script_ended_);
  EXPECT_EQ(result.end, RunResult::End::kExitOnly);
  // The six near misses were stored, and nothing else: the count shows 7.
  ASSERT_EQ(PauseScreens().size(), 1u);
  EXPECT_EQ(PauseScreens()[0].Text(10, 48, 50), " 7 ");
  // A dupe would ring, so silence shows that the six are distinct entries: "exit only" does not
  // match "EXIT ONLY ".
  EXPECT_EQ(device_.bells(), 0);
}

TEST_F(Dialogue, ExitOnlyClearsTheScreenAndWritesNothing) {
  WriteList({"W1AW", "K1ABC"});
  const std::vector<std::uint8_t> before = dir_.Read(kListFileName);
  device_.Enter("N0NEW");
  // N0NEW is taken into the list in memory and must be gone with the run.
  device_.Enter("EXIT ONLY");
  EXPECT_EQ(Run().end, RunResult::End::kExitOnly);
  EXPECT_EQ(dir_.Read(kListFileName), before);
  // No journal is left either, unlike after a failed save.
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{kListFileName}));
  const Screen& last = device_.shown();
  for (int r = 1; r <= kScreenRows; ++r) {
    ASSERT_EQ(last.Text(r), std::string(80, ' ')) << r;
    // The cleared screen keeps background 1 here, while a saved run ends on background 0.
    ASSERT_EQ(last.at(r, 1).bg, 1);
  }
}

TEST_F(Dialogue, ExitAndSaveShowsSavingWritesTheListAndClearsToBlack) {
  device_.Enter("W1AW");
  device_.Enter("EXIT AND SAVE");
  EXPECT_EQ(Run().end, RunResult::End::kSaved);
  ASSERT_TRUE(dir_.Exists(kListFileName));
  // The file is 1504 records of 24 bytes, whatever the number of entries: 1504 * 24 = 36096.
  EXPECT_EQ(dir_.Read(kListFileName).size(), 36096u);
  const Screen& last = device_.shown();
  EXPECT_EQ(last.at(1, 1), (Cell{' ', 14, 0}));
  EXPECT_EQ(last.at(25, 80), (Cell{' ', 14, 0}));
  EXPECT_EQ(last.border, 0);

  // The next run finds the entry, and the command word was not stored.
  testing::ScriptedDevice device;
  Console console(device, device);
  device.Enter("W1AW");
  device.Enter("NUMBER IN LIST");
  EXPECT_THROW(DialogueDriver(console, fs_, dir_.path()), testing::ScriptEnded);
  // Both bells belong to W1AW, found as a dupe; its report is the first of the two pauses below
  // and the count is the second.
  EXPECT_EQ(device.bells(), 2);
  ASSERT_EQ(device.pauses().size(), 2u);
  const auto& events = device.events();
  const auto last_pause = std::find_if(
      events.rbegin(), events.rend(), [](const Event& e) { return e.kind == Event::Kind::kPause; });
  ASSERT_NE(last_pause, events.rend());
  // Slot 2 is free, so only W1AW was saved; a stored "EXIT AND SAVE" would have made this 3.
  EXPECT_EQ(last_pause->screen.Text(10, 48, 50), " 2 ");
}

TEST_F(Dialogue, TheSavingTextIsShownBeforeTheSave) {
  device_.RecordEveryShow();
  device_.Enter("EXIT AND SAVE");
  Run();
  const auto& shown = device_.shown_history();
  ASSERT_GE(shown.size(), 2u);
  // The last screen is the cleared one that ends the run, so the saving text is on the one before
  // it.
  const Screen& saving = shown[shown.size() - 2];
  EXPECT_EQ(saving.Text(10, 1, 48), std::string(35, ' ') + "SAVING LIST  ");
  EXPECT_EQ(saving.at(10, 36), (Cell{'S', 28, 1}));
  EXPECT_EQ(saving.Text(1), std::string(80, ' '));
  EXPECT_EQ(saving.at(1, 1).bg, 1);
}

TEST_F(Dialogue, DupesAreReportedAndTheBannerNeverChanges) {
  // The first of the 30 is stored and the other 29 are dupes. An empty entry and an Escape follow
  // the same rule: the first is stored, the second is a dupe. Escape needs no Enter to complete
  // it.
  for (int i = 0; i < 30; ++i) device_.Enter("QX7ZRK-80-CW");
  device_.Enter("");
  device_.Enter("");
  device_.Type("\x1b");
  device_.Type("\x1b");
  Run();
  // Each dupe rings twice: 2 * (29 + 1 + 1) = 62 bells, with one pause for each of the 31 dupes.
  EXPECT_EQ(device_.bells(), 2 * (29 + 1 + 1));
  const std::vector<Screen> pauses = PauseScreens();
  ASSERT_EQ(pauses.size(), 31u);
  // The report overwrites the prompt sign in column 30 and puts "is a DUPE!" at column 51 however
  // short the entry is. For the empty entry below, 21 blanks stand before it.
  EXPECT_EQ(pauses[0].Text(12, 30, 70), "QX7ZRK-80-CW         is a DUPE!          ");
  EXPECT_EQ(pauses[0].at(12, 30).fg, 28);
  EXPECT_EQ(pauses[29].Text(12, 30, 60), std::string(21, ' ') + "is a DUPE!");
  EXPECT_EQ(pauses[30].at(12, 30).code, 27);
  for (const Event& e : device_.events()) ExpectBanner(e.screen);
  // The next prompt clears the report.
  EXPECT_EQ(device_.shown().Text(12, 30, 80), ">" + std::string(20, '_') + std::string(30, ' '));
}

TEST_F(Dialogue, AFullListRefusesNewEntriesAndStillFindsDupes) {
  std::vector<std::string> entries;
  // Numbers starting at 100001 give every entry the same length and a different text, so each one
  // is stored.
  for (int n = 1; n <= kMaxEntries; ++n) entries.push_back("E" + std::to_string(100000 + n));
  WriteList(entries);
  device_.Enter("NUMBER IN LIST");
  device_.Enter("NEW1");
  device_.Enter("NUMBER IN LIST");
  device_.Enter("E100700");
  device_.Enter("EXIT AND SAVE");
  EXPECT_EQ(Run().end, RunResult::End::kSaved);
  const std::vector<Screen> pauses = PauseScreens();
  ASSERT_EQ(pauses.size(), 4u);
  // The list is full at 1499 entries, which leaves 1500 as the next slot although no entry may
  // take it.
  EXPECT_EQ(pauses[0].Text(10, 48, 53), " 1500 ");
  EXPECT_EQ(pauses[1].Text(12, 30, 75), "CAN'T ADD - THE LIST IS FULL!                 ");
  // The refusal itself moves the next slot on to 1501, which the count after it shows.
  EXPECT_EQ(pauses[2].Text(10, 48, 54), " 1501  ");
  EXPECT_EQ(pauses[3].Text(12, 30, 70), "E100700              is a DUPE!          ");
  // Both bells come from the dupe E100700; the refusal of NEW1 is silent.
  EXPECT_EQ(device_.bells(), 2);
  // The widest count, " 1501 ", is wholly erased by the 7 blanks.
  const auto& events = device_.events();
  int pauses_seen = 0;
  for (const Event& e : events) {
    if (e.kind == Event::Kind::kPause) ++pauses_seen;
    // The first key read after the third pause is the earliest moment at which the count must be
    // gone, so the search stops there.
    if (e.kind == Event::Kind::kKeyRead && pauses_seen == 3) {
      EXPECT_EQ(e.screen.Text(10), std::string(80, ' '));
      break;
    }
  }
}

TEST_F(Dialogue, ADamagedListIsRebuiltAndTheDialogueGoesOn) {
  WriteList({"W1AW", "K1ABC", "G3XYZ"});
  std::vector<std::uint8_t> bytes = dir_.Read(kListFileName);
  // Slot n has its record at n * 24, after the header record, and its left link at byte 20 of it.
  // Links are stored low byte first: 0x13 * 256 + 0x88 = 5000, far outside the list.
  bytes[2 * 24 + 20] = 0x88;  // slot 2's left link: 5000
  bytes[2 * 24 + 21] = 0x13;
  dir_.Write(kListFileName, bytes);
  device_.RecordEveryShow();
  device_.Enter("K1ABC");
  device_.Enter("NUMBER IN LIST");
  device_.Enter("EXIT AND SAVE");
  EXPECT_EQ(Run().end, RunResult::End::kSaved);
  // A damaged list must be rebuilt from its entries, not replaced by a new empty one, so the
  // initializing text may not appear on any screen.
  for (const Screen& s : device_.shown_history()) {
    EXPECT_EQ(s.Text(10).find("INITIALIZING"), std::string::npos);
  }
  EXPECT_EQ(device_.bells(), 2);  // K1ABC was kept: a dupe
  ASSERT_EQ(PauseScreens().size(), 2u);
  // All three entries survived and the dupe took no slot, so the next one is 4.
  EXPECT_EQ(PauseScreens()[1].Text(10, 48, 50), " 4 ");
  // The copy still holds the damaged bytes after the save has written a sound list under the usual
  // name.
  EXPECT_EQ(dir_.Read(kBadFileName), bytes);
  auto reloaded = std::make_unique<DupeList>();
  const LoadResult result = LoadListFile(fs_, dir_.path(), *reloaded);
  EXPECT_TRUE(result.loaded);
  EXPECT_TRUE(result.damage.empty());
  EXPECT_EQ(reloaded->EntryCount(), 3);
}

TEST_F(Dialogue, AFailedSaveEndsWithTheFatalReport) {
  // Renames fail, so that the save cannot complete.
  testing::FaultyFileSystem fs;
  // ENOSPC is the error for a full disk, and it decides the wording of the report below.
  fs.FailEvery("Rename", ENOSPC);
  device_.Enter("W1AW");
  device_.Enter("EXIT AND SAVE");
  const RunResult result = Run(fs);
  EXPECT_EQ(result.end, RunResult::End::kFatal);
  EXPECT_EQ(result.report, "\nDisk full at address 0D2C:0285\n\n");
  const Screen& last = device_.shown();
  // A fatal end does not clear the screen: the saving text stays on row 10 with the report below
  // it on row 12.
  EXPECT_EQ(last.Text(10, 36, 46), "SAVING LIST");
  EXPECT_EQ(last.Text(12, 1, 30), "Disk full at address 0D2C:0285");
  EXPECT_EQ(last.at(12, 1).fg, 28);
  // No list and no temporary file, but the journal keeps the run's entry.
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{kJournalFileName});
}

TEST_F(Dialogue, ExitAndSaveAtOnceWritesTheEmptyList) {
  device_.Enter("EXIT AND SAVE");
  EXPECT_EQ(Run().end, RunResult::End::kSaved);
  const std::vector<std::uint8_t> bytes = dir_.Read(kListFileName);
  ASSERT_EQ(bytes.size(), 36096u);
  // The header record is 20 bytes of text, then the numbers 0 and 1 as 16-bit values, low byte
  // first. The length 24 must be given, or the string would end at the first zero byte.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 24),
            std::string("DUPE LIST - DATA WIT\0\0\1\0", 24));
  // A free slot names the slot after it: slot 1 holds "- 2", padded with blanks to 20 bytes, then
  // two zero links. The chain runs on to slot 1500, which holds "- 1501".
  EXPECT_EQ(std::string(bytes.begin() + 24, bytes.begin() + 48),
            "- 2" + std::string(17, ' ') + std::string(4, '\0'));
  EXPECT_EQ(std::string(bytes.begin() + 1500 * 24, bytes.begin() + 1501 * 24),
            "- 1501" + std::string(14, ' ') + std::string(4, '\0'));
  // Header and slots make 1501 records, 36024 bytes; three records of zeros, 72 bytes, fill the
  // file up to 36096.
  EXPECT_TRUE(std::all_of(bytes.end() - 72, bytes.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(Dialogue, AListThatCannotBeReadEndsTheStartWithTheFatalReport) {
  // A directory under the list's name exists but cannot be read as a file, so the load fails with
  // an error and not as if there were no list.
  ASSERT_EQ(mkdir((dir_.path() + "/" + kListFileName).c_str(), 0755), 0);
  device_.Enter("EXIT AND SAVE");
  const RunResult result = Run();
  EXPECT_EQ(result.end, RunResult::End::kFatal);
  EXPECT_EQ(result.report, "\nDisk Media Error at address 0D2C:0101\n\n");
  // The run must end before the first prompt, leaving the scripted command unread.
  EXPECT_TRUE(std::none_of(device_.events().begin(), device_.events().end(),
                           [](const Event& e) { return e.kind == Event::Kind::kKeyRead; }));
  const Screen& last = device_.shown();
  EXPECT_EQ(last.Text(10, 31, 50), "LOADING TARNVELD.LST");
  EXPECT_EQ(last.Text(12, 1, 37), "Disk Media Error at address 0D2C:0101");
  EXPECT_EQ(last.at(12, 1), (Cell{'D', 30, 1}));
  EXPECT_EQ(last.row, 15);  // the report's two line ends, then the end of the run's
  EXPECT_FALSE(script_ended_);
  // The failed start leaves the directory as it was, with no journal and no copy set aside.
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{kListFileName}));
}

}  // namespace
}  // namespace tarnveld
