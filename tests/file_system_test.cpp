// The real file layer: what each call does on a real directory, that a
// FIFO or a directory of the list's name is refused at once, and that an
// interrupted call is made again.

#include "dupelist/file_system.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tarnveld {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The retry helper is tested alone, with a lambda that sets errno in place of a system call. The
// other tests share a fixture: they prepare a temporary directory with plain POSIX calls or its
// own helper, act through PosixFileSystem, then compare what comes back and what is on the disk.
// Those calls give 0 or a negated errno value and hand data back through pointers, some of which
// are filled beforehand to catch stale contents. Within a test the order of steps counts, since
// later expectations build on files that earlier steps left.
TEST(RetryInterrupted, MakesTheCallAgainUntilNoSignalInterruptsIt) {
  const struct {
    const char* name;
    int interruptions;
    int last_errno;  // 0: the call then succeeds
    int expected;
  } cases[] = {
      {"not interrupted", 0, 0, 7},
      {"interrupted three times, then done", 3, 0, 7},
      {"interrupted, then a real failure", 2, EIO, -EIO},
      {"a real failure at once", 0, ENOSPC, -ENOSPC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    const auto call = [&]() -> ssize_t {
      ++calls;
      // With 2 interruptions and EIO, calls 1 and 2 fail with EINTR and call 3 with EIO, so the
      // result is -EIO after 3 calls.
      if (calls <= c.interruptions) {
        errno = EINTR;
        return -1;
      }
      if (c.last_errno != 0) {
        errno = c.last_errno;
        return -1;
      }
      return 7;
    };
    EXPECT_EQ(RetryInterrupted(call), c.expected);
    // The count shows that a real failure is not retried: ENOSPC at once must mean exactly one
    // call.
    EXPECT_EQ(calls, c.interruptions + 1);
  }
}

// GoogleTest builds a new fixture for each test, so no test sees another's files.
class PosixFiles : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }

  testing::TempDir dir_;
  PosixFileSystem fs_;
};

TEST_F(PosixFiles, ReadFileGivesTheWholeFileAndWhatItIs) {
  Bytes big(100000);
  // The product is cut to a byte, so i = 20 gives 260 - 256 = 4. Neighbouring bytes differ, which
  // lets the comparison catch a lost or shifted piece.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 13);
  dir_.Write("BIG", big);
  ASSERT_EQ(chmod(Path("BIG").c_str(), 0640), 0);
  // Old contents that ReadFile must replace, not add to.
  Bytes bytes = {1, 2, 3};
  FileInfo info;
  ASSERT_EQ(fs_.ReadFile(Path("BIG"), &bytes, &info), 0);
  EXPECT_EQ(bytes, big);
  EXPECT_EQ(info.size, 100000);
  EXPECT_EQ(info.mode, 0640u);
  EXPECT_EQ(info.owner, geteuid());
  EXPECT_EQ(info.group, getegid());

  // The buffer still holds the 100000 bytes of BIG, so an empty result proves that it was cleared.
  dir_.Write("EMPTY", {});
  ASSERT_EQ(fs_.ReadFile(Path("EMPTY"), &bytes, &info), 0);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(info.size, 0);
}

TEST_F(PosixFiles, WhatIsNoRegularFileIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo(Path("FIFO").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(Path("DIR").c_str(), 0700), 0);
  const struct {
    const char* name;
    int expected;
  } cases[] = {{"FIFO", -EINVAL}, {"DIR", -EISDIR}, {"NONE", -ENOENT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A FIFO with no writer would block an ordinary open for ever.
    Bytes bytes;
    FileInfo info;
    EXPECT_EQ(fs_.ReadFile(Path(c.name), &bytes, &info), c.expected);
    off_t size = 0;
    EXPECT_EQ(fs_.GetFileSize(Path(c.name), &size), c.expected);
    std::unique_ptr<WritableFile> file;
    const int appended = fs_.OpenAppend(Path(c.name), &file);
    // A FIFO without a reader cannot even be opened for writing.
    EXPECT_TRUE(appended == c.expected || (c.expected == -EINVAL && appended == -ENXIO))
        << appended;
    EXPECT_EQ(file, nullptr);
  }
}

TEST_F(PosixFiles, NewFileWritesAtTheEndAndNeverTakesAnExistingName) {
  // The umask belongs to the whole process, so it is put back as soon as the file is made.
  const mode_t old_umask = umask(022);
  std::unique_ptr<WritableFile> file;
  ASSERT_EQ(fs_.NewFile(Path("NEW"), 0666, &file), 0);
  umask(old_umask);
  const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
  ASSERT_EQ(file->Append(hello.data(), hello.size()), 0);
  // Cuts "hello" to "he"; the next byte must land at offset 2 and give "heh". A write position
  // left at 5 would leave a gap of zero bytes before it.
  ASSERT_EQ(file->Truncate(2), 0);
  ASSERT_EQ(file->Append(hello.data(), 1), 0);
  ASSERT_EQ(file->Sync(), 0);
  ASSERT_EQ(file->DataSync(), 0);
  // Comes after the last write, because a write by an ordinary user can clear the set-user-ID bit.
  // The check below masks with 07777 to include that bit.
  ASSERT_EQ(file->SetMode(04640), 0);
  ASSERT_EQ(file->Close(), 0);
  EXPECT_EQ(file->Close(), -EBADF);
  EXPECT_EQ(dir_.Read("NEW"), (Bytes{'h', 'e', 'h'}));
  struct stat info = {};
  ASSERT_EQ(stat(Path("NEW").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 04640u);

  std::unique_ptr<WritableFile> again;
  EXPECT_EQ(fs_.NewFile(Path("NEW"), 0666, &again), -EEXIST);
  EXPECT_EQ(again, nullptr);

  ASSERT_EQ(fs_.OpenAppend(Path("NEW"), &again), 0);
  ASSERT_EQ(again->Append(hello.data(), hello.size()), 0);
  again.reset();  // closes it
  EXPECT_EQ(dir_.Read("NEW"), (Bytes{'h', 'e', 'h', 'h', 'e', 'l', 'l', 'o'}));
}

TEST_F(PosixFiles, RenamesRemovalAndTheDirectory) {
  dir_.Write("A", {'a'});
  dir_.Write("B", {'b'});
  // The refused rename must leave B's own contents; the plain Rename further down does replace
  // them.
  EXPECT_EQ(fs_.RenameNoReplace(Path("A"), Path("B")), -EEXIST);
  EXPECT_EQ(dir_.Read("B"), Bytes{'b'});
  EXPECT_EQ(fs_.RenameNoReplace(Path("A"), Path("C")), 0);
  EXPECT_EQ(fs_.Rename(Path("C"), Path("B")), 0);
  EXPECT_EQ(dir_.Read("B"), Bytes{'a'});
  EXPECT_EQ(fs_.Remove(Path("NONE")), -ENOENT);

  // The old element must vanish, and "." and ".." must not be listed.
  std::vector<std::string> names = {"stale"};
  ASSERT_EQ(fs_.ListDirectory(dir_.path(), &names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"B"});
  EXPECT_EQ(fs_.SyncDirectory(dir_.path()), 0);
  EXPECT_EQ(fs_.ListDirectory(Path("NONE"), &names), -ENOENT);
  EXPECT_EQ(fs_.SyncDirectory(Path("B")), -ENOTDIR);

  EXPECT_EQ(fs_.Remove(Path("B")), 0);
  ASSERT_EQ(fs_.ListDirectory(dir_.path(), &names), 0);
  EXPECT_TRUE(names.empty());
}

TEST_F(PosixFiles, CheckWritableAsksWithoutOpening) {
  ASSERT_EQ(mkfifo(Path("FIFO").c_str(), 0600), 0);
  dir_.Write("FILE", {'x'});
  EXPECT_EQ(fs_.CheckWritable(Path("FILE")), 0);
  EXPECT_EQ(fs_.CheckWritable(Path("FIFO")), 0);  // no reader needed to ask
  EXPECT_EQ(fs_.CheckWritable(Path("NONE")), -ENOENT);
  // Root passes the permission check even on a read-only file, so this case holds only for other
  // users.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(Path("FILE").c_str(), 0444), 0);
    EXPECT_EQ(fs_.CheckWritable(Path("FILE")), -EACCES);
  }
}

TEST_F(PosixFiles, ResolveLinksFollowsEveryLinkFromWhereItStands) {
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0700), 0);
  dir_.Write("sub/FILE", {'x'});
  ASSERT_EQ(symlink("sub/FILE", Path("relative").c_str()), 0);
  ASSERT_EQ(symlink(Path("relative").c_str(), Path("absolute").c_str()), 0);
  // Read from sub, this leads to sub/../relative, whose own target is then read from sub/.. and
  // gives sub/../sub/FILE. The dots stay in the result: paths are joined, not tidied.
  ASSERT_EQ(symlink("../relative", Path("sub/up").c_str()), 0);
  ASSERT_EQ(symlink("loop", Path("loop").c_str()), 0);
  ASSERT_EQ(symlink("./sub/NEW", Path("dangling").c_str()), 0);
  ASSERT_EQ(symlink(Path("dangling").c_str(), Path("to-dangling").c_str()), 0);
  const struct {
    const char* name;
    int expected;
    std::string resolved;
  } cases[] = {
      {"sub/FILE", 0, Path("sub/FILE")},
      {"relative", 0, Path("sub/FILE")},
      {"absolute", 0, Path("sub/FILE")},
      {"sub/up", 0, Path("sub/../sub/FILE")},
      {"NONE", -ENOENT, ""},
      {"loop", -ELOOP, ""},
      // A link to no file (yet) names the file it would be.
      {"dangling", 0, Path("./sub/NEW")},
      {"to-dangling", 0, Path("./sub/NEW")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string resolved;
    EXPECT_EQ(fs_.ResolveLinks(Path(c.name), &resolved), c.expected);
    // For the failing cases this also checks that no half-resolved path is left behind.
    EXPECT_EQ(resolved, c.resolved);
  }
}

}  // namespace
}  // namespace tarnveld
