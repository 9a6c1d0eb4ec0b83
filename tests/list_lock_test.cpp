// The list's lock. Open-file-description locks conflict between two opens
// of the file even in one process, so one test process can play both runs;
// the end-to-end tests start two real ones. The faulty file layer makes the
// errors that a test run as root cannot meet.

#include "dupelist/list_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dupelist/dupe_list.hpp"
#include "dupelist/list_file.hpp"
#include "dupelist/lookup.hpp"
#include "support/faulty_file_system.hpp"
#include "support/temp_dir.hpp"

namespace tarnveld {
namespace {

using Outcome = LockAttempt::Outcome;

const char* Name(Outcome outcome) {
  switch (outcome) {
    case Outcome::kHeld:
      return "held";
    case Outcome::kInUse:
      return "in use";
    case Outcome::kUnlocked:
      return "unlocked";
    case Outcome::kNotRegular:
      return "not regular";
    case Outcome::kFailed:
      return "failed";
  }
  return "?";
}

std::string Pid() { return std::to_string(getpid()) + "\n"; }

std::string Text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// An empty list saved in `directory`.
void MakeList(const std::string& directory) {
  PosixFileSystem fs;
  ASSERT_EQ(SaveList(fs, directory, *std::make_unique<DupeList>()), std::nullopt);
}

TEST(ListLock, OneRunAtATimeAndNoFileLeftAtItsEnd) {
  testing::TempDir dir;
  PosixFileSystem fs;
  LockAttempt first = LockList(fs, dir.path());
  ASSERT_EQ(Name(first.outcome), Name(Outcome::kHeld));
  ASSERT_TRUE(first.lock != nullptr);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{kLockFileName});
  EXPECT_EQ(Text(dir.Read(kLockFileName)), Pid());

  const LockAttempt second = LockList(fs, dir.path());
  EXPECT_EQ(Name(second.outcome), Name(Outcome::kInUse));
  EXPECT_TRUE(second.lock == nullptr);
  EXPECT_EQ(second.holder, getpid());
  EXPECT_EQ(Text(dir.Read(kLockFileName)), Pid()) << "a refused start changes nothing";

  first.lock.reset();
  EXPECT_EQ(dir.Names(), std::vector<std::string>{});
  const LockAttempt third = LockList(fs, dir.path());
  EXPECT_EQ(Name(third.outcome), Name(Outcome::kHeld));
}

// What a killed run leaves: the file, with a pid, and no lock on it.
TEST(ListLock, AFileNoRunHoldsIsTakenOver) {
  testing::TempDir dir;
  dir.Write(kLockFileName, {'9', '9', '\n'});
  PosixFileSystem fs;
  LockAttempt attempt = LockList(fs, dir.path());
  ASSERT_EQ(Name(attempt.outcome), Name(Outcome::kHeld));
  EXPECT_EQ(Text(dir.Read(kLockFileName)), Pid());
}

// A start that opened the file just before the run holding it removed it
// must not take a lock on a file that no longer has the name.
TEST(ListLock, ALockOnAFileRemovedMeanwhileIsNotHeld) {
  testing::TempDir dir;
  PosixFileSystem fs;
  LockAttempt first = LockList(fs, dir.path());
  ASSERT_EQ(Name(first.outcome), Name(Outcome::kHeld));
  const int stale = open(dir.File(kLockFileName).c_str(), O_RDWR);
  ASSERT_GE(stale, 0);
  first.lock.reset();  // removed, then let go
  LockAttempt second = LockList(fs, dir.path());
  ASSERT_EQ(Name(second.outcome), Name(Outcome::kHeld));
  // The stale open can still lock its file, which no start sees any more.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  EXPECT_EQ(fcntl(stale, F_OFD_SETLK, &lock), 0);
  EXPECT_EQ(Name(LockList(fs, dir.path()).outcome), Name(Outcome::kInUse))
      << "the named file is still the one held";
  close(stale);
}

TEST(ListLock, AHiddenPidIsNotGuessed) {
  testing::TempDir dir;
  PosixFileSystem fs;
  LockAttempt first = LockList(fs, dir.path());
  ASSERT_EQ(Name(first.outcome), Name(Outcome::kHeld));
  ASSERT_EQ(truncate(dir.File(kLockFileName).c_str(), 0), 0);
  const LockAttempt second = LockList(fs, dir.path());
  EXPECT_EQ(Name(second.outcome), Name(Outcome::kInUse));
  EXPECT_EQ(second.holder, 0);
}

// Whatever lies at TARNVELD.LCK that is not a regular file refuses the
// start, and is left as it was; a link is never followed.
TEST(ListLock, ALockFileThatIsNotARegularFileRefusesTheStart) {
  const struct {
    const char* name;
    std::function<void(const testing::TempDir&)> make;
    bool root_only;
  } cases[] = {
      {"a link to a file",
       [](const testing::TempDir& d) {
         d.Write("other", {'x'});
         ASSERT_EQ(symlink("other", d.File(kLockFileName).c_str()), 0);
       },
       false},
      {"a link to nothing",
       [](const testing::TempDir& d) {
         ASSERT_EQ(symlink("nowhere", d.File(kLockFileName).c_str()), 0);
       },
       false},
      {"a link to a directory",
       [](const testing::TempDir& d) {
         ASSERT_EQ(mkdir(d.File("sub").c_str(), 0755), 0);
         ASSERT_EQ(symlink("sub", d.File(kLockFileName).c_str()), 0);
       },
       false},
      {"a directory",
       [](const testing::TempDir& d) { ASSERT_EQ(mkdir(d.File(kLockFileName).c_str(), 0755), 0); },
       false},
      {"a FIFO",
       [](const testing::TempDir& d) { ASSERT_EQ(mkfifo(d.File(kLockFileName).c_str(), 0644), 0); },
       false},
      {"a device",
       [](const testing::TempDir& d) {
         ASSERT_EQ(mknod(d.File(kLockFileName).c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
       },
       true},
      // The holder's pid written into it would replace the list's records.
      {"a hard link to the list",
       [](const testing::TempDir& d) {
         MakeList(d.path());
         ASSERT_EQ(link(d.File(kListFileName).c_str(), d.File(kLockFileName).c_str()), 0);
       },
       false},
      {"a hard link to another file",
       [](const testing::TempDir& d) {
         d.Write("other", {'x', 'y'});
         ASSERT_EQ(link(d.File("other").c_str(), d.File(kLockFileName).c_str()), 0);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.root_only && geteuid() != 0) continue;  // mknod needs root
    testing::TempDir dir;
    c.make(dir);
    const auto before = dir.Tree();
    PosixFileSystem fs;
    const LockAttempt attempt = LockList(fs, dir.path());
    EXPECT_EQ(Name(attempt.outcome), Name(Outcome::kNotRegular));
    EXPECT_EQ(attempt.path, dir.File(kLockFileName));
    EXPECT_TRUE(attempt.lock == nullptr);
    EXPECT_EQ(dir.Tree(), before);
  }
}

// Two directories whose TARNVELD.LST is one file, however: the second run
// is refused as a second run in one directory is, in either order, before
// and after the first one saves, and a refused start leaves both as they
// were.
TEST(ListLock, OneListOneRunHoweverItIsReached) {
  const struct {
    const char* name;
    // Makes the two directories' lists in `x` and `y` (and `z`, a third).
    std::function<void(const std::string& x, const std::string& y, const std::string& z)> make;
    bool holder_known;  // the refusal names the process
  } cases[] = {
      {"a symbolic link to the other's list",
       [](const std::string& x, const std::string& y, const std::string&) {
         MakeList(x);
         ASSERT_EQ(symlink((x + "/TARNVELD.LST").c_str(), (y + "/TARNVELD.LST").c_str()), 0);
       },
       true},
      {"a relative link to a list not made yet",
       [](const std::string& x, const std::string& y, const std::string&) {
         const std::string to = "../" + std::filesystem::path(x).filename().string();
         ASSERT_EQ(symlink((to + "/TARNVELD.LST").c_str(), (y + "/TARNVELD.LST").c_str()), 0);
       },
       true},
      {"both links to a third directory's list",
       [](const std::string& x, const std::string& y, const std::string& z) {
         MakeList(z);
         ASSERT_EQ(symlink((z + "/TARNVELD.LST").c_str(), (x + "/TARNVELD.LST").c_str()), 0);
         ASSERT_EQ(symlink((z + "/TARNVELD.LST").c_str(), (y + "/TARNVELD.LST").c_str()), 0);
       },
       true},
      {"a hard link",
       [](const std::string& x, const std::string& y, const std::string&) {
         MakeList(x);
         ASSERT_EQ(link((x + "/TARNVELD.LST").c_str(), (y + "/TARNVELD.LST").c_str()), 0);
       },
       false},
      {"two paths to one directory",
       [](const std::string& x, const std::string& y, const std::string&) {
         ASSERT_EQ(rmdir(y.c_str()), 0);
         ASSERT_EQ(symlink(x.c_str(), y.c_str()), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    for (const bool x_first : {true, false}) {
      for (const bool saved : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (x_first ? ", x first" : ", y first") +
                     (saved ? ", after a save" : ""));
        testing::TempDir root;
        const std::string x = root.File("x"), y = root.File("y"), z = root.File("z");
        for (const std::string& d : {x, y, z}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
        c.make(x, y, z);
        PosixFileSystem fs;
        const std::string& first_dir = x_first ? x : y;
        const std::string& second_dir = x_first ? y : x;
        LockAttempt first = LockList(fs, first_dir);
        ASSERT_EQ(Name(first.outcome), Name(Outcome::kHeld));
        if (saved) {
          auto list = std::make_unique<DupeList>();
          ASSERT_EQ(LoadListFile(fs, first_dir, *list).failure, std::nullopt);
          AddEntry(*list, MakeEntryKey("W1AW"));
          ASSERT_EQ(SaveList(fs, first_dir, *list), std::nullopt);
        }
        const auto before = root.Tree();
        const LockAttempt second = LockList(fs, second_dir);
        EXPECT_EQ(Name(second.outcome), Name(Outcome::kInUse));
        EXPECT_EQ(second.holder, c.holder_known ? getpid() : 0);
        EXPECT_EQ(root.Tree(), before) << "a refused start changes nothing";
        first.lock.reset();
        const LockAttempt again = LockList(fs, second_dir);
        EXPECT_EQ(Name(again.outcome), Name(Outcome::kHeld)) << "free once the first has ended";
      }
    }
  }
}

TEST(ListLock, ListsThatAreNotTheSameFileAreNotRefused) {
  testing::TempDir root;
  const std::string x = root.File("x"), y = root.File("y");
  for (const std::string& d : {x, y}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  PosixFileSystem fs;
  MakeList(x);
  MakeList(y);
  // A link within the run's own directory is the run's own list.
  ASSERT_EQ(rename((x + "/TARNVELD.LST").c_str(), (x + "/contest.lst").c_str()), 0);
  ASSERT_EQ(symlink("contest.lst", (x + "/TARNVELD.LST").c_str()), 0);
  const LockAttempt first = LockList(fs, x);
  const LockAttempt second = LockList(fs, y);
  EXPECT_EQ(Name(first.outcome), Name(Outcome::kHeld));
  EXPECT_EQ(Name(second.outcome), Name(Outcome::kHeld));
}

// The read-only branch: a lock file this run may not open for writing.
// Injected, since root may open any file.
TEST(ListLockFaults, ALockFileThisRunMayNotWriteStillShowsTheRunThatHoldsIt) {
  testing::TempDir dir;
  PosixFileSystem real;
  LockAttempt holder = LockList(real, dir.path());
  ASSERT_EQ(Name(holder.outcome), Name(Outcome::kHeld));
  for (const int error : {EACCES, EROFS, EPERM}) {
    SCOPED_TRACE(std::strerror(error));
    testing::FaultyFileSystem fs;
    fs.FailFirst("OpenLockFile", error);
    const LockAttempt attempt = LockList(fs, dir.path());
    EXPECT_EQ(Name(attempt.outcome), Name(Outcome::kInUse));
    EXPECT_EQ(attempt.holder, getpid());
    EXPECT_EQ(Text(dir.Read(kLockFileName)), Pid());
  }
}

TEST(ListLockFaults, ALockFileThisRunMayNotWriteAndNoRunHolds) {
  for (const bool removable : {true, false}) {
    SCOPED_TRACE(removable ? "the directory lets it be removed" : "it cannot be removed");
    testing::TempDir dir;
    dir.Write(kLockFileName, {'9', '9', '\n'});
    testing::FaultyFileSystem fs;
    fs.FailFirst("OpenLockFile", EACCES);
    if (!removable) fs.FailFirst("Remove", EACCES);
    const LockAttempt attempt = LockList(fs, dir.path());
    if (removable) {
      // Another user's stale file, replaced by this run's own.
      EXPECT_EQ(Name(attempt.outcome), Name(Outcome::kHeld));
      EXPECT_EQ(Text(dir.Read(kLockFileName)), Pid());
    } else {
      EXPECT_EQ(Name(attempt.outcome), Name(Outcome::kUnlocked));
      EXPECT_EQ(attempt.path, dir.File(kLockFileName));
      EXPECT_EQ(attempt.error, -EACCES);
      EXPECT_EQ(Text(dir.Read(kLockFileName)), "99\n");
    }
  }
}

// A start that locked a file the run holding it removed meanwhile starts
// again, and holds the file that has the name.
TEST(ListLockFaults, ALockFileRemovedJustAfterItWasOpenedIsTakenAgain) {
  testing::TempDir dir;
  dir.Write(kLockFileName, {'9', '9', '\n'});
  testing::FaultyFileSystem fs;
  fs.Before("Lock", 1, [&] { std::remove(dir.File(kLockFileName).c_str()); });
  const LockAttempt attempt = LockList(fs, dir.path());
  ASSERT_EQ(Name(attempt.outcome), Name(Outcome::kHeld));
  EXPECT_EQ(Text(dir.Read(kLockFileName)), Pid());
  int opens = 0;
  for (const testing::FileCall& call : fs.CallsNamed("OpenLockFile")) {
    opens += call.path == dir.File(kLockFileName) && call.result == 0;
  }
  EXPECT_EQ(opens, 2);
}

// Every other error is either a run without a lock, which goes on, or a
// refused start; a file that this start made and could not lock is gone.
TEST(ListLockFaults, EveryLockErrorIsARunWithoutALockOrARefusal) {
  const struct {
    const char* call;
    int error;
    Outcome outcome;
  } cases[] = {
      {"Lock", ENOLCK, Outcome::kUnlocked},
      {"Lock", EOPNOTSUPP, Outcome::kUnlocked},
      {"Lock", EINVAL, Outcome::kUnlocked},
      {"Lock", ENOSYS, Outcome::kUnlocked},
      {"Lock", EIO, Outcome::kFailed},
      {"Lock", ENOMEM, Outcome::kFailed},
      {"Lock", EBADF, Outcome::kFailed},
      {"OpenLockFile", ENOSPC, Outcome::kUnlocked},
      {"OpenLockFile", EDQUOT, Outcome::kUnlocked},
      {"OpenLockFile", EIO, Outcome::kFailed},
      {"OpenLockFile", EMFILE, Outcome::kFailed},
      {"OpenLockFile", ENAMETOOLONG, Outcome::kFailed},
      {"GetId", EIO, Outcome::kFailed},
  };
  for (const auto& c : cases) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(c.call) + " fails with " + std::strerror(c.error) +
                   (existing ? ", a stale lock file there" : ""));
      testing::TempDir dir;
      if (existing) dir.Write(kLockFileName, {'9', '9', '\n'});
      testing::FaultyFileSystem fs;
      fs.FailEvery(c.call, c.error);
      LockAttempt attempt = LockList(fs, dir.path());
      EXPECT_EQ(Name(attempt.outcome), Name(c.outcome));
      EXPECT_EQ(attempt.path, dir.File(kLockFileName));
      EXPECT_EQ(attempt.error, -c.error);
      attempt.lock.reset();
      EXPECT_EQ(dir.Names(),
                existing ? std::vector<std::string>{kLockFileName} : std::vector<std::string>{});
    }
  }
}

// The lock in the directory a link to the list reaches: where no lock can
// be taken there, the run goes on with the one of its own directory.
TEST(ListLockFaults, NoLockWhereALinkPointsStillHoldsTheRunsOwn) {
  testing::TempDir root;
  const std::string x = root.File("x"), y = root.File("y");
  for (const std::string& d : {x, y}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  ASSERT_EQ(symlink((y + "/TARNVELD.LST").c_str(), (x + "/TARNVELD.LST").c_str()), 0);
  testing::FaultyFileSystem fs;
  fs.FailEveryOn("OpenLockFile", "/y/", EROFS);
  LockAttempt attempt = LockList(fs, x);
  EXPECT_EQ(Name(attempt.outcome), Name(Outcome::kUnlocked));
  EXPECT_EQ(attempt.path, y + "/" + kLockFileName);
  ASSERT_TRUE(attempt.lock != nullptr);
  PosixFileSystem real;
  EXPECT_EQ(Name(LockList(real, x).outcome), Name(Outcome::kInUse));
}

}  // namespace
}  // namespace tarnveld
