// The journal as the operator meets it: the recovery text at the start, and
// the notice on row 24 while the journal cannot be written; the dialogue is
// otherwise the same.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "dialogue/driver.hpp"
#include "dialogue/reports.hpp"
#include "dupelist/damage.hpp"
#include "dupelist/journal.hpp"
#include "dupelist/journal_format.hpp"
#include "dupelist/list_file.hpp"
#include "dupelist/list_format.hpp"
#include "dupelist/lookup.hpp"
#include "support/faulty_file_system.hpp"
#include "support/journal_bytes.hpp"
#include "support/scripted_device.hpp"
#include "support/temp_dir.hpp"

namespace tarnveld {
namespace {

using testing::Event;

class JournalDialogue : public ::testing::Test {
 protected:
  RunResult Run(FileSystem& fs) {
    try {
      return DialogueDriver(console_, fs, dir_.path());
    } catch (const testing::ScriptEnded&) {
      return {};
    }
  }
  RunResult Run() { return Run(fs_); }

  // The screens shown each time the program waited for a key, in order.
  std::vector<Screen> KeyScreens() const {
    std::vector<Screen> screens;
    for (const Event& e : device_.events()) {
      if (e.kind == Event::Kind::kKeyRead) screens.push_back(e.screen);
    }
    return screens;
  }

  void Restart() {
    device_.~ScriptedDevice();
    new (&device_) testing::ScriptedDevice();
    console_.~Console();
    new (&console_) Console(device_, device_);
  }

  testing::TempDir dir_;
  testing::FaultyFileSystem fs_;
  testing::ScriptedDevice device_;
  Console console_{device_, device_};
};

TEST_F(JournalDialogue, AStartShowsWhatItRecoveredForTheCountPauseThenTheBanner) {
  device_.Enter("QX7ZRK-80-CW");
  device_.Enter("QX7ZRK-40-CW");
  Run();  // the script ends the run as a kill would: nothing saved
  ASSERT_EQ(dir_.Names(), std::vector<std::string>{kJournalFileName});

  Restart();
  device_.RecordEveryShow();
  device_.Enter("QX7ZRK-40-CW");
  Run();
  std::vector<Screen> pauses;
  std::vector<std::chrono::milliseconds> lengths;
  for (const Event& e : device_.events()) {
    if (e.kind == Event::Kind::kPause) {
      pauses.push_back(e.screen);
      lengths.push_back(e.pause);
    }
  }
  ASSERT_GE(pauses.size(), 1u);
  EXPECT_EQ(pauses[0].Text(10, 31, 67), "RECOVERED 2 ENTRIES FROM TARNVELD.JNL");
  EXPECT_EQ(pauses[0].Text(10, 1, 30), std::string(30, ' '));
  EXPECT_EQ(pauses[0].at(10, 31).fg, 30);
  EXPECT_EQ(pauses[0].at(10, 31).bg, 1);
  EXPECT_EQ(lengths[0], kStatusPause);
  // Then the banner, and the recovered entry is a dupe.
  ASSERT_FALSE(KeyScreens().empty());
  EXPECT_EQ(KeyScreens()[0].Text(10, 1, 80), std::string(80, ' '));
  ASSERT_GE(pauses.size(), 2u);
  EXPECT_EQ(pauses[1].Text(12, 30, 60), "QX7ZRK-40-CW         is a DUPE!");
}

// A damaged list is rebuilt at every start until it is saved; its journal
// was written on top of the same bytes and is replayed onto the rebuild.
TEST_F(JournalDialogue, AJournalIsReplayedOntoADamagedListRebuiltAgain) {
  {
    auto list = std::make_unique<DupeList>();
    list->Initialize();
    for (const char* e : {"M1", "A1", "Z1"}) AddEntry(*list, MakeEntryKey(e));
    ASSERT_FALSE(SaveList(fs_, dir_.path(), *list).has_value());
  }
  std::vector<std::uint8_t> bytes = dir_.Read(kListFileName);
  bytes[2 * 24 + 20] = 9;  // slot 2's left link into the free slots
  dir_.Write(kListFileName, bytes);

  device_.Enter("NEW1");
  Run();  // ended as a kill would end it
  EXPECT_EQ(dir_.Read(kListFileName), bytes) << "the list file is not written";
  Restart();
  device_.Enter("NEW1");
  device_.Enter("Z1");
  device_.Enter("EXIT AND SAVE");
  EXPECT_EQ(Run().end, RunResult::End::kSaved);
  std::vector<std::chrono::milliseconds> pauses = device_.pauses();
  ASSERT_EQ(pauses.size(), 3u) << "the recovery, then two dupes";
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"TARNVELD.BAD", kListFileName}));
}

// The journal holds the list's entries, so it is as private as the list.
TEST_F(JournalDialogue, TheJournalTakesTheListsPermissionBits) {
  {
    auto list = std::make_unique<DupeList>();
    list->Initialize();
    ASSERT_FALSE(SaveList(fs_, dir_.path(), *list).has_value());
  }
  ASSERT_EQ(chmod(dir_.File(kListFileName).c_str(), 0600), 0);
  device_.Enter("K1ABC");
  Run();
  struct stat info = {};
  ASSERT_EQ(stat(dir_.File(kJournalFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A write-protected list keeps its bits for group and others in the journal,
// but the journal's owner can always write it: the next run appends to it.
TEST_F(JournalDialogue, AWriteProtectedListMakesAJournalItsOwnerCanWrite) {
  for (const mode_t list_mode : {0444, 0440, 0400}) {
    SCOPED_TRACE(list_mode);
    for (const std::string& name : dir_.Names()) std::remove(dir_.File(name).c_str());
    Restart();
    {
      auto list = std::make_unique<DupeList>();
      list->Initialize();
      ASSERT_FALSE(SaveList(fs_, dir_.path(), *list).has_value());
    }
    ASSERT_EQ(chmod(dir_.File(kListFileName).c_str(), list_mode), 0);
    const mode_t old_umask = umask(0);
    device_.Enter("K1ABC");
    Run();
    umask(old_umask);
    struct stat info = {};
    ASSERT_EQ(stat(dir_.File(kJournalFileName).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, (list_mode & 0077) | 0600);
  }
}

// What a start did with a journal it could not wholly replay stands on row
// 24 until the first key; a key no editor makes is counted, never shown,
// and never reaches the list.
TEST_F(JournalDialogue, AStartSaysOnRow24WhatItSetAsideUntilTheFirstKey) {
  std::vector<std::string> fifty;
  for (int n = 1; n <= 50; ++n) fifty.push_back("K" + std::to_string(n));
  std::vector<std::uint8_t> bad_header =
      testing::JournalOf(list_format::kMissingListFingerprint, fifty);
  bad_header[5] ^= 0x01;  // one flipped bit in the header
  std::vector<std::uint8_t> untypable = testing::JournalOf(
      list_format::kMissingListFingerprint, {"K1ABC", std::string("AB\0CD", 5), "K2ABC"});
  const struct {
    const char* name;
    std::vector<std::uint8_t> journal;
    std::string notice;
    std::vector<std::string> saved;
  } cases[] = {
      {"a damaged header",
       bad_header,
       "TARNVELD.JNL SET ASIDE AS TARNVELD.JNL.BAD: 50 SOUND ENTRIES, NOT REPLAYED",
       {}},
      {"a key with a zero byte",
       untypable,
       "TARNVELD.JNL: 1 UNTYPABLE ENTRY LEFT OUT, KEPT IN TARNVELD.JNL.BAD",
       {"K1ABC", "K2ABC"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : dir_.Names()) std::remove(dir_.File(name).c_str());
    Restart();
    dir_.Write(kJournalFileName, c.journal);
    device_.Type("X");
    device_.Press(Key{8, 0});  // rubbed out again
    device_.Enter("EXIT AND SAVE");
    EXPECT_EQ(Run().end, RunResult::End::kSaved);
    const std::vector<Screen> screens = KeyScreens();
    ASSERT_GE(screens.size(), 2u);
    EXPECT_EQ(screens[0].Text(24, 1, static_cast<int>(c.notice.size())), c.notice);
    EXPECT_EQ(screens[0].Text(24, static_cast<int>(c.notice.size()) + 1, 80),
              std::string(80 - c.notice.size(), ' '));
    EXPECT_EQ(screens[0].at(24, 1).fg, 12);
    EXPECT_EQ(screens[0].Text(12, 30, 50), ">" + std::string(20, '_'));
    EXPECT_EQ(screens[0].row, 12);
    EXPECT_EQ(screens[0].column, 31) << "the cursor stays in the field";
    EXPECT_EQ(screens[1].Text(24, 1, 80), std::string(80, ' ')) << "gone with the first key";
    EXPECT_EQ(screens[1].Text(12, 30, 50), ">X" + std::string(19, '_'));
    auto saved = std::make_unique<DupeList>();
    ASSERT_TRUE(LoadListFile(fs_, dir_.path(), *saved).loaded);
    EXPECT_TRUE(FindDamage(*saved).empty());
    ASSERT_EQ(saved->EntryCount(), static_cast<int>(c.saved.size()));
    for (std::size_t i = 0; i < c.saved.size(); ++i) {
      EXPECT_EQ(saved->key(static_cast<int>(i) + 1).view(), MakeEntryKey(c.saved[i]).view());
    }
    EXPECT_EQ(dir_.Read(kBadJournalFileName), c.journal) << "nothing readable destroyed";
  }
}

// A run that goes on without a lock on its list says so on row 24 until
// the first key, where the journal has nothing to say there.
TEST_F(JournalDialogue, ARunWithoutALockSaysSoOnRow24UntilTheFirstKey) {
  const std::string notice(kUnlockedNotice);
  ASSERT_LE(notice.size(), 79u);
  DialogueOptions options;
  options.unlocked = true;
  device_.Type("X");
  device_.Enter("EXIT ONLY");
  try {
    DialogueDriver(console_, fs_, dir_.path(), options);
  } catch (const testing::ScriptEnded&) {
  }
  const std::vector<Screen> screens = KeyScreens();
  ASSERT_GE(screens.size(), 2u);
  EXPECT_EQ(screens[0].Text(24, 1, 80), notice + std::string(80 - notice.size(), ' '));
  EXPECT_EQ(screens[0].at(24, 1).fg, 12);
  EXPECT_EQ(screens[0].row, 12) << "the cursor stays in the field";
  EXPECT_EQ(screens[1].Text(24, 1, 80), std::string(80, ' ')) << "gone with the first key";
}

TEST_F(JournalDialogue, OneRecoveredEntryIsOneEntry) {
  device_.Enter("K1ABC");
  Run();
  Restart();
  Run();
  bool shown = false;
  for (const Event& e : device_.events()) {
    if (e.kind == Event::Kind::kPause) {
      shown = e.screen.Text(10, 31, 67) == "RECOVERED 1 ENTRY FROM TARNVELD.JNL  ";
    }
  }
  EXPECT_TRUE(shown);
}

TEST_F(JournalDialogue, AJournalThatCannotBeWrittenIsShownOnRow24UntilItCatchesUp) {
  const struct {
    const char* call;
    int error;
    std::string words;
  } cases[] = {
      {"NewFile", ENOSPC, "Disk full"},          {"Append", EDQUOT, "Disk full"},
      {"Sync", EIO, "Disk Media Error"},         {"SyncDirectory", EROFS, "Disk Write Protect"},
      {"NewFile", EACCES, "Disk Write Protect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + c.words);
    for (const std::string& name : dir_.Names()) std::remove(dir_.File(name).c_str());
    Restart();
    testing::FaultyFileSystem fs;
    fs.FailFirst(c.call, c.error);
    device_.Enter("AA1A");
    device_.Enter("AA1A");  // still a dupe: the entry is in memory
    device_.Enter("BB2B");
    device_.Enter("EXIT ONLY");
    Run(fs);
    const std::vector<Screen> screens = KeyScreens();
    // Waits for keys: the first prompt, then one per key of each entry.
    const std::string notice = c.words + ": CAN'T WRITE TARNVELD.JNL - ENTRIES KEPT IN MEMORY";
    const auto row24 = [&](const Screen& s) {
      return s.Text(24, 1, static_cast<int>(notice.size()));
    };
    EXPECT_EQ(row24(screens.front()), std::string(notice.size(), ' '));
    const Screen& after_first = screens[5];  // at the prompt after "AA1A"
    EXPECT_EQ(row24(after_first), notice);
    EXPECT_EQ(after_first.at(24, 1).fg, 12);
    EXPECT_EQ(after_first.at(24, 1).bg, 1);
    EXPECT_EQ(after_first.Text(12, 30, 50), ">" + std::string(20, '_'));
    const Screen& after_dupe = screens[10];
    EXPECT_EQ(row24(after_dupe), notice) << "shown until the journal catches up";
    const Screen& after_second = screens[15];
    EXPECT_EQ(row24(after_second), std::string(notice.size(), ' '));
    EXPECT_EQ(after_second.Text(25, 1, 80), std::string(80, ' '));
  }
}

TEST_F(JournalDialogue, TheJournalCatchesUpAndASaveRemovesIt) {
  testing::FaultyFileSystem fs;
  fs.FailFirst("DataSync", ENOSPC);
  device_.Enter("AA1A");
  device_.Enter("BB2B");  // DataSync fails: the journal is behind
  device_.Enter("CC3C");  // catches up with BB2B and CC3C
  Run(fs);
  const JournalContents contents = ParseJournal(dir_.Read(kJournalFileName));
  EXPECT_EQ(contents.damaged_records, 0);
  ASSERT_EQ(contents.entries.size(), 3u);
  EXPECT_EQ(contents.entries[1].view(), MakeEntryKey("BB2B").view());
  EXPECT_EQ(contents.entries[2].view(), MakeEntryKey("CC3C").view());

  Restart();
  device_.Enter("EXIT AND SAVE");
  EXPECT_EQ(Run().end, RunResult::End::kSaved);
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{kListFileName});
}

}  // namespace
}  // namespace tarnveld
