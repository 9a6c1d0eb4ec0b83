// Nothing answered is lost: every entry stored is in TARNVELD.JNL before the
// next prompt, whatever ends the run, and the next start gives it back.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/dialogue_screen.hpp"
#include "e2e/pty_session.hpp"

namespace tarnveld::e2e {
namespace {

constexpr char kJournalFile[] = "TARNVELD.JNL";

class JournalTest : public E2eTest {
 protected:
  // Starts the program and waits for the recovery text, then the prompt.
  std::unique_ptr<PtySession> StartRecovering(const std::string& recovered,
                                              SessionOptions options = {}) {
    if (options.directory.empty()) options.directory = dir_.path();
    auto s = std::make_unique<PtySession>(options);
    EXPECT_TRUE(s->WaitForText(10, 31, "RECOVERED " + recovered + " FROM TARNVELD.JNL"));
    EXPECT_TRUE(s->screen().HasStyle(10, 31, 20, PcStyle(30, 1)));
    EXPECT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now); }));
    EXPECT_TRUE(BannerShown(s->screen()));
    return s;
  }

  // Waits for the end of a run that a signal may have ended.
  static void Ended(PtySession& s) {
    int code = -1;
    (void)s.WaitExit(&code);
    EXPECT_FALSE(s.running());
  }

  void ExitAndSave(PtySession& s) {
    s.SendKeys("EXIT AND SAVE\r");
    int code = -1;
    ASSERT_TRUE(s.WaitExit(&code));
    EXPECT_EQ(code, 0);
  }
};

TEST_F(JournalTest, EntriesOfARunThatWasKilledOrHungUpComeBackAtTheNextStart) {
  for (const int signo : {SIGKILL, SIGHUP}) {
    SCOPED_TRACE(strsignal(signo));
    for (const std::string& name : dir_.Names()) std::remove(dir_.File(name).c_str());
    const std::vector<std::string> entries = {"QX7ZRK-80-CW", "DL1ABC-40-SSB"};
    {
      auto s = Start();
      for (const std::string& entry : entries) ASSERT_TRUE(Enter(*s, entry));
      s->Signal(signo);
      Ended(*s);
    }
    // A kill leaves the lock file, but no lock (lock_test.cpp).
    if (signo == SIGKILL) {
      EXPECT_EQ(dir_.Names(), (std::vector<std::string>{kJournalFile, "TARNVELD.LCK"}));
    } else {
      EXPECT_EQ(dir_.Names(), std::vector<std::string>{kJournalFile});
    }
    auto s = StartRecovering("2 ENTRIES");
    for (const std::string& entry : entries) ASSERT_TRUE(ReportsDupe(*s, entry));
    ExitAndSave(*s);
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{kListFile});
    const std::vector<std::uint8_t> saved = dir_.Read(kListFile);
    ASSERT_EQ(saved.size(), 36096u);
    EXPECT_EQ(saved[22], 3) << "NextFreeSlot 3: both entries are in the list";
  }
}

TEST_F(JournalTest, ExitOnlyAfterARecoveryKeepsTheRecoveredEntriesButNotThatRunsOwn) {
  {
    auto s = Start();
    ASSERT_TRUE(Enter(*s, "OLD1"));
    s->Signal(SIGKILL);
    Ended(*s);
  }
  {
    auto s = StartRecovering("1 ENTRY");
    ASSERT_TRUE(Enter(*s, "NEW1"));
    s->SendKeys("EXIT ONLY\r");
    int code = -1;
    ASSERT_TRUE(s->WaitExit(&code));
  }
  auto s = StartRecovering("1 ENTRY");
  ASSERT_TRUE(ReportsDupe(*s, "OLD1"));
  ASSERT_TRUE(Enter(*s, "NEW1")) << "the run's own entry was thrown away";
  s->SendKeys("EXIT ONLY\r");
  int code = -1;
  ASSERT_TRUE(s->WaitExit(&code));
}

TEST_F(JournalTest, ASaveThatFailsOnAFullDiskLosesNothing) {
  const std::vector<std::string> entries = {"K1ABC", "K2DEF", "K3GHI"};
  {
    SessionOptions options;
    options.directory = dir_.path();
    options.file_size_limit = 4096;  // room for the journal, not for the list
    auto s = Start(options);
    for (const std::string& entry : entries) ASSERT_TRUE(Enter(*s, entry));
    s->SendKeys("EXIT AND SAVE\r");
    int code = -1;
    ASSERT_TRUE(s->WaitExit(&code));
  }
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{kJournalFile});
  auto s = StartRecovering("3 ENTRIES");
  for (const std::string& entry : entries) ASSERT_TRUE(ReportsDupe(*s, entry));
  ExitAndSave(*s);
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{kListFile});
}

// Neither file can be written (a file-size limit): EXIT AND SAVE fails with
// the entry only in memory, so the run goes on, with the report on row 24;
// EXIT ONLY still leaves.
TEST_F(JournalTest, ASaveThatFailsWithAnEntryOnlyInMemoryReturnsToThePrompt) {
  SessionOptions options = Sized(24, 80);
  options.file_size_limit = 40;
  auto s = Start(options);
  ASSERT_TRUE(Enter(*s, "K1ABC"));
  s->SendKeys("EXIT AND SAVE\r");
  ASSERT_TRUE(s->WaitForText(24, 1, "Disk full at address 0D2C:"));
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now); }));
  EXPECT_TRUE(BannerShown(s->screen(), CentredIn(24, 80)));
  ASSERT_TRUE(ReportsDupe(*s, "K1ABC")) << "still in memory";
  s->SendKeys("EXIT ONLY\r");
  int code = -1;
  ASSERT_TRUE(s->WaitExit(&code));
  EXPECT_EQ(code, 0);
}

// A journal that cannot be written (here a file-size limit: a full disk to
// the program) leaves the dialogue as it is and says so on row 24, which a
// 24-row terminal shows too, without scrolling anything.
TEST_F(JournalTest, AJournalThatCannotBeWrittenIsShownOnRow24AndTheRunGoesOn) {
  SessionOptions options = Sized(24, 80);
  options.file_size_limit = 40;  // not even the header and one record
  auto s = Start(options);
  ASSERT_TRUE(Enter(*s, "QX7ZRK-80-CW"));
  const std::string notice = "Disk full: CAN'T WRITE TARNVELD.JNL - ENTRIES KEPT IN MEMORY";
  ASSERT_TRUE(s->WaitForText(24, 1, notice));
  EXPECT_TRUE(s->screen().HasStyle(24, 1, static_cast<int>(notice.size()), PcStyle(12, 1)));
  EXPECT_TRUE(BannerShown(s->screen(), CentredIn(24, 80)));
  ASSERT_TRUE(ReportsDupe(*s, "QX7ZRK-80-CW")) << "the entry is kept in memory";
  EXPECT_EQ(s->screen().Text(24, 1, static_cast<int>(notice.size())), notice);
  EXPECT_TRUE(BannerShown(s->screen(), CentredIn(24, 80)));
  s->SendKeys("EXIT ONLY\r");
  Ended(*s);
}

// A 64 GiB list and journal (sparse): the list is read as its records, its
// tail kept by the save, and a journal that long is no journal.
TEST_F(JournalTest, HugeFilesAreReadOnlyAsFarAsTheirFormatGoes) {
  {
    auto s = Start();
    ASSERT_TRUE(Enter(*s, "W1AW"));
    ExitAndSave(*s);
  }
  constexpr off_t kHuge = off_t{64} << 30;
  ASSERT_EQ(truncate(dir_.File(kListFile).c_str(), kHuge), 0);
  dir_.Write(kJournalFile, {});
  ASSERT_EQ(truncate(dir_.File(kJournalFile).c_str(), kHuge), 0);
  auto s = Start();
  ASSERT_TRUE(
      s->WaitForText(24, 1, "TARNVELD.JNL SET ASIDE AS TARNVELD.JNL.BAD: NO SOUND ENTRIES"));
  ASSERT_TRUE(ReportsDupe(*s, "W1AW"));
  ExitAndSave(*s);
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"TARNVELD.JNL.BAD", kListFile}));
  struct stat info = {};
  ASSERT_EQ(stat(dir_.File(kListFile).c_str(), &info), 0);
  EXPECT_EQ(info.st_size, kHuge);
}

}  // namespace
}  // namespace tarnveld::e2e
