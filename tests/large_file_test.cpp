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

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dupelist/file_system.hpp"
#include "dupelist/journal.hpp"
#include "dupelist/list_file.hpp"
#include "dupelist/lookup.hpp"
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

// Huge files: neither program reads more of a file than its format can use,
// nor allocates in proportion to its size. Each case runs in a child process
// whose address space is limited (but for a sanitizer build, which needs
// the room), so that a reader that tried would fail there, not take the
// machine's memory.

constexpr off_t kGiB = off_t{1} << 30;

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

// `body`'s result in a child with 1 GiB of address space; -1 for a crash.
int InSmallMemory(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    if (kLimitMemory) {
      const struct rlimit limit = {kGiB, kGiB};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(120);
    }
    try {
      _exit(body());
    } catch (...) {
      _exit(121);
    }
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Extend(const std::string& path, off_t size) { ASSERT_EQ(truncate(path.c_str(), size), 0); }

class HugeFiles : public testing::ListFileFixture {};

TEST_F(HugeFiles, AHugeListIsLoadedAsItsRecordsAndItsTailKept) {
  Write({"W1AW", "K1ABC"});
  Extend(PathOf(kListFileName), 64 * kGiB);
  EXPECT_EQ(InSmallMemory([&] {
              PosixFileSystem fs;
              auto list = std::make_unique<DupeList>();
              const LoadResult load = LoadListFile(fs, Dir(), *list);
              return load.loaded && !load.failure && load.damage.empty() && list->EntryCount() == 2
                         ? 0
                         : 1;
            }),
            0);
  // A save keeps the tail, holes and all, without reading it into memory.
  Extend(PathOf(kListFileName), 4 * kGiB);
  EXPECT_EQ(InSmallMemory([&] {
              PosixFileSystem fs;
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
    EXPECT_EQ(InSmallMemory([&] {
                PosixFileSystem fs;
                auto replayed = std::make_unique<DupeList>();
                if (!LoadListFile(fs, Dir(), *replayed).loaded) return 1;
                Journal journal(fs, Dir(), load.fingerprint);
                const JournalStart start = journal.Recover(*replayed);
                return !start.failure && start.recovered == 0 && !start.set_aside.empty() ? 0 : 2;
              }),
              0);
    EXPECT_EQ(ListNames(), (std::vector<std::string>{kBadJournalFileName, kListFileName}));
  }
}

TEST_F(HugeFiles, TheListToolReadsASoundListBesideAHugeJournal) {
  Write({"W1AW", "K1ABC"});
  WriteBytes(testing::JournalOf(1, {"K2ABC"}), kJournalFileName);
  Extend(PathOf(kJournalFileName), 64 * kGiB);
  Extend(PathOf(kListFileName), 64 * kGiB);
  for (const char* file : {kListFileName, kJournalFileName}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(InSmallMemory([&] {
                PosixFileSystem fs;
                std::ostringstream out, err;
                const int status = list_tool::RunListTool({"--count", PathOf(file)}, fs, out, err);
                if (std::string(file) == kJournalFileName) return status != 0 ? 0 : 3;
                return status == 0 && out.str() == "2\n" ? 0 : 4;
              }),
              0);
  }
}

}  // namespace
}  // namespace tarnveld
