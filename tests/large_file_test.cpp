// A 32-bit build sees files and directories as a 64-bit one does. With a
// 32-bit off_t and ino_t, stat fails with EOVERFLOW on a file of 2 GiB or
// more, and so does readdir on a file system whose inode numbers or
// directory offsets need 64 bits: the armhf build, run under qemu-user on a
// 64-bit machine, could not list the directory of a damaged list.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dupelist/file_system.hpp"
#include "support/temp_dir.hpp"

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

}  // namespace
}  // namespace tarnveld
