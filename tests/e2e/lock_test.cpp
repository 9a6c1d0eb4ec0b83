// Two runs in one directory: the second is refused before it touches the
// screen or any file, and names the run that holds the list; the lock goes
// with the run however it ends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/dialogue_screen.hpp"
#include "e2e/pty_session.hpp"

namespace tarnveld::e2e {
namespace {

constexpr char kJournalFile[] = "TARNVELD.JNL";
constexpr char kLockFile[] = "TARNVELD.LCK";
constexpr int kExitBadLock = 73;
constexpr int kExitInUse = 75;

std::string RefusalFor(pid_t holder) {
  std::string line = "tarnveld: TARNVELD.LST in this directory is in use by another run";
  if (holder > 0) line += " (process " + std::to_string(holder) + ")";
  return line + "\n";
}

class LockTest : public E2eTest {
 protected:
  // A start in `directory` while another holds its list: refused with one
  // line on standard error and `status`, the terminal untouched, no file
  // changed.
  void ExpectRefused(const std::string& directory, int status, const std::string& line) {
    const auto before = dir_.Tree();
    SessionOptions options;
    options.directory = directory;
    PtySession second(options);
    int code = -1;
    ASSERT_TRUE(second.WaitExit(&code));
    EXPECT_EQ(code, status);
    std::string shown = line;
    shown.insert(shown.size() - 1, "\r");  // the terminal's line end
    EXPECT_EQ(second.output(), shown) << "nothing but the line reaches the terminal";
    EXPECT_FALSE(second.alternate_screen());
    EXPECT_EQ(dir_.Tree(), before);

    const PlainRun plain = RunWithoutTerminal(directory, STDIN_FILENO);
    EXPECT_EQ(plain.exit_code, status);
    EXPECT_EQ(plain.err, line);
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(dir_.Tree(), before);
  }
  void ExpectRefused(pid_t holder) { ExpectRefused(dir_.path(), kExitInUse, RefusalFor(holder)); }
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

// Whatever lies at TARNVELD.LCK but a regular file refuses every start
// with a line that says what to do, and no entry is lost: before, a link or
// a directory there let two runs share the list.
TEST_F(LockTest, ALockFileThatIsNotARegularFileRefusesTheStartAndNothingIsLost) {
  auto first = Start();
  ASSERT_TRUE(Enter(*first, "A1"));
  first->SendKeys("EXIT AND SAVE\r");
  int code = -1;
  ASSERT_TRUE(first->WaitExit(&code));
  const std::string lock = dir_.File(kLockFile);
  const struct {
    const char* name;
    std::function<int()> make;
  } cases[] = {
      {"a link to the list", [&] { return symlink(kListFile, lock.c_str()); }},
      {"a link to nothing", [&] { return symlink("nowhere", lock.c_str()); }},
      {"a directory", [&] { return mkdir(lock.c_str(), 0755); }},
      {"a FIFO", [&] { return mkfifo(lock.c_str(), 0644); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.make(), 0);
    ExpectRefused(dir_.path(), kExitBadLock,
                  "tarnveld: TARNVELD.LCK in this directory is not a regular file: remove it (it "
                  "is not the list) and start again\n");
    std::filesystem::remove(lock);
  }
  auto again = Start();
  ASSERT_TRUE(ReportsDupe(*again, "A1"));
  again->SendKeys("EXIT ONLY\r");
  ASSERT_TRUE(again->WaitExit(&code));
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{kListFile});
}

// Two directories whose TARNVELD.LST is one file: the second run is refused
// as a second run in one directory is, and the first saves what it stored.
TEST_F(LockTest, TwoDirectoriesThatReachOneListCannotBothRun) {
  const struct {
    const char* name;
    std::function<int(const std::string& x, const std::string& y)> make;
    bool holder_known;       // the line names the process
    bool shared_after_save;  // a save keeps the two names on one list
  } cases[] = {
      {"a symbolic link",
       [](const std::string& x, const std::string& y) {
         return symlink((x + "/" + kListFile).c_str(), (y + "/" + kListFile).c_str());
       },
       true, true},
      {"a hard link",
       [](const std::string& x, const std::string& y) {
         return link((x + "/" + kListFile).c_str(), (y + "/" + kListFile).c_str());
       },
       false, false},
      {"two paths to one directory",
       [](const std::string& x, const std::string& y) {
         return rmdir(y.c_str()) == 0 ? symlink(x.c_str(), y.c_str()) : -1;
       },
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::filesystem::remove_all(entry.path());
    }
    const std::string x = dir_.File("x"), y = dir_.File("y");
    ASSERT_EQ(mkdir(x.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(y.c_str(), 0755), 0);
    SessionOptions in_x;
    in_x.directory = x;
    int code = -1;
    {
      auto made = Start(in_x);
      ASSERT_TRUE(Enter(*made, "A1"));
      made->SendKeys("EXIT AND SAVE\r");
      ASSERT_TRUE(made->WaitExit(&code));
    }
    ASSERT_EQ(c.make(x, y), 0);

    auto first = Start(in_x);
    ASSERT_TRUE(Enter(*first, "A2"));
    ExpectRefused(y, kExitInUse, RefusalFor(c.holder_known ? first->pid() : 0));
    first->SendKeys("EXIT AND SAVE\r");
    ASSERT_TRUE(first->WaitExit(&code));
    EXPECT_EQ(code, 0);

    // Free again once the first has ended, and nothing it stored lost.
    SessionOptions in_y;
    in_y.directory = y;
    auto then = Start(in_y);
    ASSERT_TRUE(ReportsDupe(*then, "A1"));
    if (c.shared_after_save) {
      ASSERT_TRUE(ReportsDupe(*then, "A2"));
    }
    then->SendKeys("EXIT ONLY\r");
    ASSERT_TRUE(then->WaitExit(&code));
  }
}

// Where no lock can be taken (here a directory made immutable, to which not
// even root may add a file), the run goes on, and row 24 says so until the
// first key.
TEST_F(LockTest, ARunWhereNoLockCanBeTakenGoesOnAndSaysSoUntilTheFirstKey) {
  const std::string frozen = dir_.File("frozen");
  ASSERT_EQ(mkdir(frozen.c_str(), 0755), 0);
  const int fd = open(frozen.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int flags = 0;
  bool frozen_now = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (frozen_now) {
    flags |= FS_IMMUTABLE_FL;
    frozen_now = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  if (!frozen_now) {
    close(fd);
    GTEST_SKIP() << "needs root on a file system with the immutable attribute (ext4, xfs)";
  }
  struct Thaw {
    int fd;
    int flags;
    ~Thaw() {
      flags &= ~FS_IMMUTABLE_FL;
      (void)ioctl(fd, FS_IOC_SETFLAGS, &flags);
      close(fd);
    }
  } thaw{fd, flags};
  SessionOptions options = Sized(24, 80);
  options.directory = frozen;
  auto s = Start(options);
  const std::string notice = "NO LOCK ON TARNVELD.LST - START NO OTHER TARNVELD ON THIS LIST";
  ASSERT_TRUE(s->WaitForText(24, 1, notice));
  EXPECT_TRUE(s->screen().HasStyle(24, 1, static_cast<int>(notice.size()), PcStyle(12, 1)));
  s->SendKeys("X");
  ASSERT_TRUE(s->WaitUntil([](const Snapshot& now) { return now.Row(24) == std::string(80, ' '); },
                           kWaitLimit, "row 24 blank after the first key"));
  s->SendKeys("\bEXIT ONLY\r");
  int code = -1;
  ASSERT_TRUE(s->WaitExit(&code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(testing::TempDir::NamesIn(frozen), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarnveld::e2e
