// A disk that fills during the run: nothing answered is lost. The journal
// is brought up to date before a save and again after a failed one; a save
// that fails while an entry is only in memory does not end the run; a hang-up
// or a termination signal makes one last try at the journal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/device.hpp"
#include "dialogue/driver.hpp"
#include "dupelist/journal.hpp"
#include "dupelist/list_file.hpp"
#include "dupelist/lookup.hpp"
#include "support/faulty_file_system.hpp"
#include "support/scripted_device.hpp"
#include "support/temp_dir.hpp"

namespace tarnveld {
namespace {

using testing::Event;

class FullDisk : public ::testing::Test {
 protected:
  RunResult Run(FileSystem& fs, const std::string& directory) {
    try {
      return DialogueDriver(console_, fs, directory);
    } catch (const testing::ScriptEnded&) {
      return {};
    }
  }

  std::vector<Screen> KeyScreens() const {
    std::vector<Screen> screens;
    for (const Event& e : device_.events()) {
      if (e.kind == Event::Kind::kKeyRead) screens.push_back(e.screen);
    }
    return screens;
  }

  // The entries of the list saved in `directory`.
  static std::vector<std::string> Saved(const std::string& directory) {
    PosixFileSystem fs;
    auto list = std::make_unique<DupeList>();
    const LoadResult load = LoadListFile(fs, directory, *list);
    std::vector<std::string> entries;
    if (!load.loaded) return entries;
    for (int s = 1; s <= list->EntryCount(); ++s) {
      std::string text(list->key(s).view());
      text.erase(text.find_last_not_of(' ') + 1);
      entries.push_back(text);
    }
    return entries;
  }

  static std::vector<std::string> Journaled(const testing::TempDir& dir) {
    std::vector<std::string> entries;
    for (const SlotKey& key : ParseJournal(dir.Read(kJournalFileName)).entries) {
      std::string text(key.view());
      text.erase(text.find_last_not_of(' ') + 1);
      entries.push_back(text);
    }
    return entries;
  }

  // After the first EXIT AND SAVE failed: the banner, the prompt, and the
  // save's report on row 24 in the notice's colours.
  void ExpectBackAtThePrompt(const Screen& screen, const std::string& report) {
    EXPECT_EQ(screen.Text(1, 23, 57), "TARNVELD : HAM RADIO DUPING PROGRAM");
    EXPECT_EQ(screen.Text(12, 30, 50), ">" + std::string(20, '_'));
    EXPECT_EQ(screen.Text(24, 1, static_cast<int>(report.size())), report);
    EXPECT_EQ(screen.at(24, 1).fg, 12);
    EXPECT_EQ(screen.at(24, 1).bg, 1);
    EXPECT_EQ(screen.Text(10, 1, 80), std::string(80, ' ')) << "SAVING LIST is gone";
  }

  testing::TempDir dir_;
  testing::ScriptedDevice device_;
  Console console_{device_, device_};
};

// Neither file can be written: the run goes on, and the second EXIT AND SAVE,
// once there is room, saves every entry.
TEST_F(FullDisk, ASaveThatFailsWhileEntriesAreOnlyInMemoryDoesNotEndTheRun) {
  const struct {
    int error;
    std::string report;
  } cases[] = {{ENOSPC, "Disk full"},
               {EDQUOT, "Disk full"},
               {EIO, "Disk Media Error"},
               {EROFS, "Disk Write Protect"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    testing::TempDir dir;
    device_.ClearEvents();
    testing::FaultyFileSystem fs;
    fs.FailEveryOn("NewFile", kJournalFileName, c.error);
    fs.FailFirst("Rename", c.error);
    device_.Enter("W1AW");
    device_.Enter("K2ABC");
    device_.Enter("EXIT AND SAVE");
    device_.Enter("K2ABC");  // still a dupe
    device_.Enter("EXIT AND SAVE");
    EXPECT_EQ(Run(fs, dir.path()).end, RunResult::End::kSaved);
    const std::vector<Screen> screens = KeyScreens();
    // The first prompt, then a wait after each key: 5 of W1AW, 6 of K2ABC,
    // 14 of EXIT AND SAVE.
    ASSERT_GT(screens.size(), 25u);
    ExpectBackAtThePrompt(screens[25], c.report + " at address 0D2C:0285");
    EXPECT_EQ(device_.pauses().size(), 1u) << "the dupe's pause";
    EXPECT_EQ(Saved(dir.path()), (std::vector<std::string>{"W1AW", "K2ABC"}));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{kListFileName});
  }
}

// Where the journal can take every entry, before the save or once the failed
// save has freed its room, the failed save ends the run as before, with
// every entry on the disk for the next start.
TEST_F(FullDisk, TheJournalIsBroughtUpToDateBeforeASaveAndAfterAFailedOne) {
  const struct {
    const char* name;
    int failed_appends;  // the second entry's, then the catch-up's before the save
  } cases[] = {{"before the save", 1}, {"after the failed save", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::FaultyFileSystem fs;
    fs.Before("Append", 2, [&] {
      for (int n = 0; n < c.failed_appends; ++n) fs.FailFirst("Append", ENOSPC);
    });
    fs.FailEvery("Rename", ENOSPC);
    device_.Enter("W1AW");
    device_.Enter("K2ABC");  // kept in memory
    device_.Enter("EXIT AND SAVE");
    const RunResult result = Run(fs, dir.path());
    EXPECT_EQ(result.end, RunResult::End::kFatal);
    EXPECT_EQ(result.report, "\nDisk full at address 0D2C:0285\n\n");
    EXPECT_EQ(Journaled(dir), (std::vector<std::string>{"W1AW", "K2ABC"}));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{kJournalFileName});
  }
}

TEST_F(FullDisk, AHangUpOrATerminationSignalMakesOneLastTryAtTheJournal) {
  testing::FaultyFileSystem fs;
  fs.FailFirst("NewFile", ENOSPC);
  device_.Enter("W1AW");  // kept in memory
  device_.InterruptAtEnd();
  EXPECT_THROW(Run(fs, dir_.path()), RunInterrupted);
  EXPECT_EQ(Journaled(dir_), std::vector<std::string>{"W1AW"});
}

// A real file system of 64 KB, filled: the journal cannot take the entries
// and the save cannot be written, until the operator frees room and gives
// EXIT AND SAVE again. Needs root to mount it.
TEST_F(FullDisk, ARealFullFileSystemLosesNothing) {
  const std::string mounted = dir_.File("small");
  ASSERT_EQ(mkdir(mounted.c_str(), 0755), 0);
  if (mount("tarnveld-test", mounted.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mounted};
  const std::string filler = mounted + "/filler";
  {
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<char> block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
  }
  testing::FaultyFileSystem fs;  // the real calls; only an operator's hand
  fs.Before("CheckWritable", 2, [&] { unlink(filler.c_str()); });
  std::vector<std::string> entries;
  for (int n = 1; n <= 40; ++n) {
    entries.push_back("K" + std::to_string(n) + "ABC");
    device_.Enter(entries.back());
  }
  device_.Enter("EXIT AND SAVE");
  device_.Enter("EXIT AND SAVE");
  EXPECT_EQ(Run(fs, mounted).end, RunResult::End::kSaved);
  ASSERT_EQ(fs.CallsNamed("CheckWritable").size(), 2u) << "two saves";
  const std::vector<Screen> screens = KeyScreens();
  const Screen* after_first_save = nullptr;
  int prompts = 0;
  for (const Screen& screen : screens) {
    if (screen.Text(12, 30, 50) == ">" + std::string(20, '_') && ++prompts == 42) {
      after_first_save = &screen;
    }
  }
  ASSERT_NE(after_first_save, nullptr);
  EXPECT_EQ(after_first_save->Text(24, 1, 21), "Disk full at address ");
  EXPECT_EQ(Saved(mounted), entries);
  EXPECT_EQ(testing::TempDir::NamesIn(mounted), std::vector<std::string>{kListFileName});
}

}  // namespace
}  // namespace tarnveld
