// Two runs in one directory: the second is refused before it touches the
// screen or any file, and names the run that holds the list; the lock goes
// with the run however it ends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "e2e/dialogue_screen.hpp"
#include "e2e/pty_session.hpp"

namespace tarnveld::e2e {
namespace {

constexpr char kJournalFile[] = "TARNVELD.JNL";
constexpr char kLockFile[] = "TARNVELD.LCK";
constexpr int kExitInUse = 75;

std::string RefusalFor(pid_t holder) {
  return "tarnveld: TARNVELD.LST in this directory is in use by another run (process " +
         std::to_string(holder) + ")\n";
}

class LockTest : public E2eTest {
 protected:
  // Every file in the directory and its bytes.
  std::map<std::string, std::vector<std::uint8_t>> Files() const {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const std::string& name : dir_.Names()) files[name] = dir_.Read(name);
    return files;
  }

  // A second start while `holder` runs: refused with one line on standard
  // error and its own status, the terminal untouched, no file changed.
  void ExpectRefused(pid_t holder) {
    const auto before = Files();
    SessionOptions options;
    options.directory = dir_.path();
    PtySession second(options);
    int code = -1;
    ASSERT_TRUE(second.WaitExit(&code));
    EXPECT_EQ(code, kExitInUse);
    std::string line = RefusalFor(holder);
    line.insert(line.size() - 1, "\r");  // the terminal's line end
    EXPECT_EQ(second.output(), line) << "nothing but the line reaches the terminal";
    EXPECT_FALSE(second.alternate_screen());
    EXPECT_EQ(Files(), before);

    const PlainRun plain = RunWithoutTerminal(dir_.path(), STDIN_FILENO);
    EXPECT_EQ(plain.exit_code, kExitInUse);
    EXPECT_EQ(plain.err, RefusalFor(holder));
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(Files(), before);
  }
};

TEST_F(LockTest, ASecondRunInTheSameDirectoryIsRefusedAndNothingIsLost) {
  auto first = Start();
  ASSERT_TRUE(Enter(*first, "A1"));
  ExpectRefused(first->pid());
  ASSERT_TRUE(Enter(*first, "A2"));
  first->SendKeys("EXIT AND SAVE\r");
  int code = -1;
  ASSERT_TRUE(first->WaitExit(&code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{kListFile}) << "no lock file after the end";

  // The list is free again, and holds both entries.
  auto again = Start();
  ASSERT_TRUE(ReportsDupe(*again, "A1"));
  ASSERT_TRUE(ReportsDupe(*again, "A2"));
  again->SendKeys("EXIT ONLY\r");
  ASSERT_TRUE(again->WaitExit(&code));
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{kListFile});
}

TEST_F(LockTest, TheLockGoesWithARunHoweverItEnds) {
  for (const int signo : {SIGKILL, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signo));
    {
      auto s = Start();
      ASSERT_TRUE(Enter(*s, "K1"));
      ExpectRefused(s->pid());
      s->Signal(signo);
      int code = -1;
      (void)s->WaitExit(&code);
      EXPECT_FALSE(s->running());
    }
    // A kill leaves the lock file, but no lock: the next start goes ahead.
    if (signo == SIGKILL) {
      EXPECT_EQ(dir_.Names(), (std::vector<std::string>{kJournalFile, kLockFile}));
    } else {
      EXPECT_EQ(dir_.Names(), std::vector<std::string>{kJournalFile});
    }
    auto s = Start();
    ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return PromptShows(now); }));
    ExpectRefused(s->pid());
    s->SendKeys("EXIT AND SAVE\r");
    int code = -1;
    ASSERT_TRUE(s->WaitExit(&code));
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{kListFile});
    std::remove(dir_.File(kListFile).c_str());
  }
}

}  // namespace
}  // namespace tarnveld::e2e
