// A 32-bit build sees files and directories as a 64-bit one does. With a
// 32-bit off_t and ino_t, stat fails with EOVERFLOW on a file of 2 GiB or
// more, and so does readdir on a file system whose inode numbers or
// directory offsets need 64 bits: the armhf build, run under qemu-user on a
// 64-bit machine, could not list the directory of a damaged list.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dupelist/file_system.hpp"
#include "dupelist/journal.hpp"
#include "dupelist/list_file.hpp"
#include "dupelist/lookup.hpp"
#include "support/faulty_file_system.hpp"
#include "support/journal_bytes.hpp"
#include "support/list_file_fixture.hpp"
#include "support/temp_dir.hpp"
#include "tools/list_report.hpp"

namespace tarnveld {
namespace {

static_assert(sizeof(off_t) == 8, "the build must define _FILE_OFFSET_BITS=64");
static_assert(sizeof(ino_t) == 8, "the build must define _FILE_OFFSET_BITS=64");

TEST(LargeFiles, AFileOver4GiBHasItsSizeAndItsFolderIsListed) {
  testing::TempDir dir;
  const std::string path = dir.File("TARNVELD.LST");
  // Sparse: it takes no room on the disk.
  const off_t size = (off_t{5} << 30) + 24;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  ASSERT_EQ(close(fd), 0);

  PosixFileSystem fs;
  off_t got = 0;
  ASSERT_EQ(fs.GetFileSize(path, &got), 0);
  EXPECT_EQ(got, size);
  std::vector<std::string> names;
  ASSERT_EQ(fs.ListDirectory(dir.path(), &names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"TARNVELD.LST"});
}

// A 32-bit size_t cut a file's length to its low 32 bits: a list of
// exactly 64 GiB read as empty, and the start refused it.
TEST(LargeFiles, APartIsReadWhateverTheFileLength) {
  testing::TempDir dir;
  const std::string path = dir.File("TARNVELD.LST");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "W1AW", 4), 4);
  ASSERT_EQ(close(fd), 0);
  for (const off_t length : {off_t{1} << 32, (off_t{1} << 32) + 2, off_t{1} << 36}) {
    SCOPED_TRACE(length);
    ASSERT_EQ(truncate(path.c_str(), length), 0);
    PosixFileSystem fs;
    std::vector<std::uint8_t> bytes;
    FileInfo info;
    ASSERT_EQ(fs.ReadPart(path, 0, 4, &bytes, &info), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "W1AW");
    EXPECT_EQ(info.size, length);
    ASSERT_EQ(fs.ReadPart(path, length - 3, 100, &bytes, &info), 0);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(3, 0)) << "the last bytes, and no more";
  }
}

// Huge files: neither program reads more of a file than its format can use,
// nor allocates in proportion to its size. Each case runs in a child process
// whose address space is limited (but for a sanitizer build, which needs
// the room), so that a reader that tried would fail there, not take the
// machine's memory; and each counts the bytes it read, which shows the same
// where the limit cannot be set: qemu-user accepts RLIMIT_AS and ignores it,
// so under it (the cross tests) only the count holds.

constexpr off_t kGiB = off_t{1} << 30;
// Far more than a list (36,096 bytes), a journal or the pieces of a tail
// that a save copies use, far less than any huge file.
constexpr std::uintmax_t kMostRead = std::uintmax_t{8} << 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLimitMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kLimitMemory = false;
#else
constexpr bool kLimitMemory = true;
#endif
#else
constexpr bool kLimitMemory = true;
#endif

constexpr int kReadTooMuch = 119;

// `body`'s result for a file layer in a child with 1 GiB of address space;
// kReadTooMuch where it read more than kMostRead, -1 for a crash.
int InSmallMemory(const std::function<int(FileSystem&)>& body) {
  const pid_t child = fork();
  if (child == 0) {
    if (kLimitMemory) {
      const struct rlimit limit = {kGiB, kGiB};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(120);
    }
    try {
      testing::FaultyFileSystem fs;
      const int result = body(fs);
      _exit(result == 0 && fs.bytes_read() > kMostRead ? kReadTooMuch : result);
    } catch (...) {
      _exit(121);
    }
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether a child's address space can really be limited here.
bool MemoryIsLimited() {
  if (!kLimitMemory) return false;
  const pid_t child = fork();
  if (child == 0) {
    const struct rlimit limit = {kGiB, kGiB};
    struct rlimit now = {};
    _exit(setrlimit(RLIMIT_AS, &limit) == 0 && getrlimit(RLIMIT_AS, &now) == 0 &&
                  now.rlim_cur == static_cast<rlim_t>(kGiB)
              ? 0
              : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Said at the end of a case, once all it could check was checked.
#define SKIP_WHERE_MEMORY_IS_NOT_LIMITED()                                                   \
  if (kLimitMemory && !MemoryIsLimited())                                                    \
  GTEST_SKIP() << "the address space cannot be limited here (qemu-user ignores RLIMIT_AS): " \
                  "the bytes read were counted instead"

void Extend(const std::string& path, off_t size) { ASSERT_EQ(truncate(path.c_str(), size), 0); }

class HugeFiles : public testing::ListFileFixture {};

TEST_F(HugeFiles, AHugeListIsLoadedAsItsRecordsAndItsTailKept) {
  Write({"W1AW", "K1ABC"});
  Extend(PathOf(kListFileName), 64 * kGiB);
  EXPECT_EQ(InSmallMemory([&](FileSystem& fs) {
              auto list = std::make_unique<DupeList>();
              const LoadResult load = LoadListFile(fs, Dir(), *list);
              return load.loaded && !load.failure && load.damage.empty() && list->EntryCount() == 2
                         ? 0
                         : 1;
            }),
            0);
  // A save keeps the tail, holes and all, without reading it into memory.
  Extend(PathOf(kListFileName), 4 * kGiB);
  EXPECT_EQ(InSmallMemory([&](FileSystem& fs) {
              auto list = std::make_unique<DupeList>();
              if (!LoadListFile(fs, Dir(), *list).loaded) return 1;
              AddEntry(*list, MakeEntryKey("DL1ABC"));
              return SaveList(fs, Dir(), *list) ? 2 : 0;
            }),
            0);
  struct stat info = {};
  ASSERT_EQ(stat(PathOf(kListFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 4 * kGiB);
  EXPECT_LT(info.st_blocks * 512, 64 << 20) << "the tail's holes stay holes";
  auto list = std::make_unique<DupeList>();
  ASSERT_TRUE(Load(*list).loaded);
  EXPECT_EQ(list->EntryCount(), 3);
  SKIP_WHERE_MEMORY_IS_NOT_LIMITED();
}

TEST_F(HugeFiles, AHugeJournalIsNoJournalAndIsSetAside) {
  Write({"W1AW"});
  auto list = std::make_unique<DupeList>();
  const LoadResult load = Load(*list);
  ASSERT_TRUE(load.loaded);
  for (const off_t size : {4 * kGiB, 64 * kGiB}) {
    SCOPED_TRACE(size);
    for (const std::string& name : ListNames()) {
      if (name != kListFileName) std::remove(PathOf(name).c_str());
    }
    WriteBytes(testing::JournalOf(load.fingerprint, {"K1ABC", "K2ABC"}), kJournalFileName);
    Extend(PathOf(kJournalFileName), size);
    EXPECT_EQ(InSmallMemory([&](FileSystem& fs) {
                auto replayed = std::make_unique<DupeList>();
                if (!LoadListFile(fs, Dir(), *replayed).loaded) return 1;
                Journal journal(fs, Dir(), load.fingerprint);
                const JournalStart start = journal.Recover(*replayed);
                return !start.failure && start.recovered == 0 && !start.set_aside.empty() ? 0 : 2;
              }),
              0);
    EXPECT_EQ(ListNames(), (std::vector<std::string>{kBadJournalFileName, kListFileName}));
  }
  SKIP_WHERE_MEMORY_IS_NOT_LIMITED();
}

TEST_F(HugeFiles, TheListToolReadsASoundListBesideAHugeJournal) {
  Write({"W1AW", "K1ABC"});
  WriteBytes(testing::JournalOf(1, {"K2ABC"}), kJournalFileName);
  Extend(PathOf(kJournalFileName), 64 * kGiB);
  Extend(PathOf(kListFileName), 64 * kGiB);
  for (const char* file : {kListFileName, kJournalFileName}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(InSmallMemory([&](FileSystem& fs) {
                std::ostringstream out, err;
                const int status = list_tool::RunListTool({"--count", PathOf(file)}, fs, out, err);
                if (std::string(file) == kJournalFileName) return status != 0 ? 0 : 3;
                return status == 0 && out.str() == "2\n" ? 0 : 4;
              }),
              0);
  }
  SKIP_WHERE_MEMORY_IS_NOT_LIMITED();
}

}  // namespace
}  // namespace tarnveld
