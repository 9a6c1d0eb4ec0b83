// The list's lock. Open-file-description locks conflict between two opens
// of the file even in one process, so one test process can play both runs;
// the end-to-end tests start two real ones.

#include "dupelist/list_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tarnveld {
namespace {

TEST(ListLock, OneRunAtATimeAndNoFileLeftAtItsEnd) {
  testing::TempDir dir;
  LockAttempt first = LockList(dir.path());
  ASSERT_TRUE(first.lock != nullptr);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{kLockFileName});
  const std::vector<std::uint8_t> pid = dir.Read(kLockFileName);
  EXPECT_EQ(std::string(pid.begin(), pid.end()), std::to_string(getpid()) + "\n");

  const LockAttempt second = LockList(dir.path());
  EXPECT_TRUE(second.lock == nullptr);
  EXPECT_TRUE(second.in_use);
  EXPECT_EQ(second.holder, getpid());
  EXPECT_EQ(dir.Read(kLockFileName), pid) << "a refused start changes nothing";

  first.lock.reset();
  EXPECT_EQ(dir.Names(), std::vector<std::string>{});
  const LockAttempt third = LockList(dir.path());
  EXPECT_TRUE(third.lock != nullptr);
}

// What a killed run leaves: the file, with a pid, and no lock on it.
TEST(ListLock, AFileNoRunHoldsIsTakenOver) {
  testing::TempDir dir;
  dir.Write(kLockFileName, {'9', '9', '\n'});
  LockAttempt attempt = LockList(dir.path());
  ASSERT_TRUE(attempt.lock != nullptr);
  const std::vector<std::uint8_t> pid = dir.Read(kLockFileName);
  EXPECT_EQ(std::string(pid.begin(), pid.end()), std::to_string(getpid()) + "\n");
}

// A start that opened the file just before the run holding it removed it
// must not take a lock on a file that no longer has the name.
TEST(ListLock, ALockOnAFileRemovedMeanwhileIsNotHeld) {
  testing::TempDir dir;
  LockAttempt first = LockList(dir.path());
  ASSERT_TRUE(first.lock != nullptr);
  const int stale = open(dir.File(kLockFileName).c_str(), O_RDWR);
  ASSERT_GE(stale, 0);
  first.lock.reset();  // removed, then let go
  LockAttempt second = LockList(dir.path());
  ASSERT_TRUE(second.lock != nullptr);
  // The stale open can still lock its file, which no start sees any more.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  EXPECT_EQ(fcntl(stale, F_OFD_SETLK, &lock), 0);
  EXPECT_TRUE(LockList(dir.path()).in_use) << "the named file is still the one held";
  close(stale);
}

TEST(ListLock, AHiddenPidIsNotGuessed) {
  testing::TempDir dir;
  LockAttempt first = LockList(dir.path());
  ASSERT_TRUE(first.lock != nullptr);
  ASSERT_EQ(truncate(dir.File(kLockFileName).c_str(), 0), 0);
  const LockAttempt second = LockList(dir.path());
  EXPECT_TRUE(second.in_use);
  EXPECT_EQ(second.holder, 0);
}

}  // namespace
}  // namespace tarnveld
