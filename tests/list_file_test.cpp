// The list file on a real directory: what a load does with each kind of
// file, the bytes a save writes, and that no failing file operation in a
// save or a load loses what is on the disk.

#include "dupelist/list_file.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "dupelist/damage.hpp"
#include "dupelist/dupe_list.hpp"
#include "dupelist/file_system.hpp"
#include "dupelist/list_format.hpp"
#include "dupelist/lookup.hpp"
#include "support/faulty_file_system.hpp"
#include "support/list_file_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tarnveld {
namespace {

using testing::Bytes;
using testing::Describe;
using testing::ListOf;
using testing::Numbered;
namespace format = list_format;

constexpr char kBad1[] = "TARNVELD.BAD.1";
constexpr char kBad2[] = "TARNVELD.BAD.2";

Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes ImageOf(const DupeList& list) {
  auto image = std::make_unique<format::Image>();
  format::Encode(list, *image);
  return Bytes(image->begin(), image->end());
}

bool IsLocation(const std::string& text) {
  static const std::regex form("[0-9A-F]{4}:[0-9A-F]{4}");
  return std::regex_match(text, form);
}

class ListFile : public testing::ListFileFixture {};

// --- what a load does with each kind of file ---------------------------------

TEST_F(ListFile, LoadTreatsEachKindOfFileAsItShould) {
  const std::vector<std::string> entries = {"QX7ZRK-80-CW", "W1AW", "DL1ABC-20-SSB"};
  const struct {
    const char* name;
    std::function<void()> make;
    bool loaded;
    std::vector<std::string> names_after;
    const char* set_aside;  // where the original must now be, or ""
  } cases[] = {
      {"no file", [] {}, false, {}, ""},
      {"an empty file", [&] { WriteBytes({}); }, false, {}, ""},
      {"10 bytes", [&] { WriteBytes(BytesOf("DUPE LIST ")); }, false, {kBadFileName}, kBadFileName},
      {"the first 14 header bytes only",
       [&] { WriteBytes(BytesOf("DUPE LIST - DA")); },
       false,
       {kBadFileName},
       kBadFileName},
      {"a small letter first in the header",
       [&] {
         Write(entries);
         SetByte(0, 'd');
       },
       false,
       {kBadFileName},
       kBadFileName},
      {"a small letter last in the header",
       [&] {
         Write(entries);
         SetByte(14, 't');
       },
       false,
       {kBadFileName},
       kBadFileName},
      {"bytes 15 to 19 different",
       [&] {
         Write(entries);
         for (std::size_t i = 15; i < 20; ++i) SetByte(i, static_cast<std::uint8_t>(0xF0 + i));
       },
       true,
       {kListFileName},
       ""},
      {"a 40,000-byte valid file",
       [&] {
         Write(entries);
         Bytes bytes = ReadBytes();
         bytes.resize(40000, 0xA5);
         WriteBytes(bytes);
       },
       true,
       {kListFileName},
       ""},
      {"a file of another program",
       [&] { WriteBytes(BytesOf("#!/bin/sh\necho hello\n")); },
       false,
       {kBadFileName},
       kBadFileName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    c.make();
    const bool had_file = dir_->Exists(kListFileName);
    const Bytes before = had_file ? ReadBytes() : Bytes{};

    auto list = std::make_unique<DupeList>();
    const LoadResult result = Load(*list);

    EXPECT_EQ(Describe(result.failure), "ok");
    EXPECT_EQ(result.loaded, c.loaded);
    EXPECT_EQ(ListNames(), c.names_after);
    EXPECT_TRUE(result.damage.empty());
    if (*c.set_aside) {
      EXPECT_EQ(result.set_aside, PathOf(c.set_aside));
      EXPECT_EQ(ReadBytes(c.set_aside), before);
    } else {
      EXPECT_EQ(result.set_aside, "");
    }
    if (c.loaded) {
      EXPECT_EQ(ReadBytes(), before);
      EXPECT_EQ(list->EntryCount(), 3);
      for (const std::string& entry : entries) {
        EXPECT_TRUE(LookupEntry(*list, MakeEntryKey(entry)).found) << entry;
      }
    } else {
      // Nothing loaded: the list is as the caller gave it.
      EXPECT_EQ(list->root(), 0);
      EXPECT_EQ(list->next_free(), 0);
      EXPECT_EQ(list->key(1).size(), 0u);
    }
  }
}

TEST_F(ListFile, ABadFileIsPutAsideUnderANameThatOverwritesNothing) {
  const Bytes first = BytesOf("first bad file");
  const Bytes second = BytesOf("second bad file");
  const Bytes third = BytesOf("third");
  auto list = std::make_unique<DupeList>();

  WriteBytes(first);
  EXPECT_EQ(Load(*list).set_aside, PathOf(kBadFileName));
  WriteBytes(second);
  EXPECT_EQ(Load(*list).set_aside, PathOf(kBad1));
  WriteBytes(third);
  EXPECT_EQ(Load(*list).set_aside, PathOf(kBad2));

  EXPECT_EQ(ListNames(), (std::vector<std::string>{kBadFileName, kBad1, kBad2}));
  EXPECT_EQ(ReadBytes(kBadFileName), first);
  EXPECT_EQ(ReadBytes(kBad1), second);
  EXPECT_EQ(ReadBytes(kBad2), third);
}

// --- what a save writes ------------------------------------------------------

TEST_F(ListFile, AFreshSaveWritesTheKnownRecords) {
  Write({});
  const Bytes bytes = ReadBytes();
  ASSERT_EQ(bytes.size(), 36096u);

  const Bytes record1 = {0x44, 0x55, 0x50, 0x45, 0x20, 0x4C, 0x49, 0x53, 0x54, 0x20, 0x2D, 0x20,
                         0x44, 0x41, 0x54, 0x41, 0x20, 0x57, 0x49, 0x54, 0x00, 0x00, 0x01, 0x00};
  Bytes record2 = {0x2D, 0x20, 0x32};
  record2.resize(20, 0x20);
  record2.resize(24, 0x00);
  Bytes record1501 = {0x2D, 0x20, 0x31, 0x35, 0x30, 0x31};
  record1501.resize(20, 0x20);
  record1501.resize(24, 0x00);

  const auto record = [&](int n) {
    return Bytes(bytes.begin() + (n - 1) * 24, bytes.begin() + n * 24);
  };
  EXPECT_EQ(record(1), record1);
  EXPECT_EQ(record(2), record2);
  EXPECT_EQ(record(1501), record1501);
  EXPECT_EQ(Bytes(bytes.end() - 72, bytes.end()), Bytes(72, 0));
  EXPECT_EQ(ListNames(), std::vector<std::string>{kListFileName});
}

TEST_F(ListFile, SaveLoadSaveGivesTheSameBytes) {
  const struct {
    const char* name;
    std::vector<std::string> entries;
  } cases[] = {
      {"empty", {}},
      {"a few", {"QX7ZRK-80-CW", "AA1A", "ZZ9ZZ", "W1AW-40-CW", " LEADING", "", "-A", "- 5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Write(c.entries);
    const Bytes first = ReadBytes();
    auto list = std::make_unique<DupeList>();
    ASSERT_TRUE(Load(*list).loaded);
    ASSERT_EQ(Describe(SaveList(fs_, Dir(), *list)), "ok");
    EXPECT_EQ(ReadBytes(), first);
  }
}

TEST_F(ListFile, SaveIntoALongerFileKeepsItsLengthAndTail) {
  Write({"QX7ZRK-80-CW", "W1AW"});
  Bytes old = ReadBytes();
  old.resize(40000);
  // Every byte after the records, the 72 of the first save's tail included.
  for (std::size_t i = format::kImageSize; i < old.size(); ++i) {
    old[i] = static_cast<std::uint8_t>(i * 7 + 1);
  }
  WriteBytes(old);

  auto list = std::make_unique<DupeList>();
  ASSERT_TRUE(Load(*list).loaded);
  ASSERT_EQ(AddEntry(*list, MakeEntryKey("DL1ABC")), AddResult::kStored);
  ASSERT_EQ(Describe(SaveList(fs_, Dir(), *list)), "ok");

  const Bytes now = ReadBytes();
  ASSERT_EQ(now.size(), 40000u);
  EXPECT_EQ(Bytes(now.begin(), now.begin() + format::kImageSize), ImageOf(*list));
  EXPECT_TRUE(
      std::equal(now.begin() + format::kImageSize, now.end(), old.begin() + format::kImageSize));
}

TEST_F(ListFile, SaveNeverShortensTheFile) {
  const struct {
    const char* name;
    std::size_t old_size;
    std::size_t new_size;
  } cases[] = {
      {"cut inside the records", 500, 36096},
      {"the records and no tail", format::kImageSize, 36096},
      {"part of the tail", format::kImageSize + 10, 36096},
      {"just over the 36,096", 36097, 36097},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Write({"W1AW"});
    Bytes old = ReadBytes();
    old.resize(c.old_size, 0x5A);
    WriteBytes(old);
    const auto list = ListOf({"W1AW", "K1ABC"});
    ASSERT_EQ(Describe(SaveList(fs_, Dir(), *list)), "ok");
    const Bytes now = ReadBytes();
    ASSERT_EQ(now.size(), c.new_size);
    for (std::size_t i = format::kImageSize; i < now.size(); ++i) {
      ASSERT_EQ(now[i], i < old.size() ? old[i] : 0) << "byte " << i;
    }
  }
}

TEST_F(ListFile, FreeSlotsComeBackPaddedAndTheChainWorksAsBefore) {
  const std::vector<std::string> first = {"M", "A", "Z"};
  Write(first);
  auto loaded = std::make_unique<DupeList>();
  ASSERT_TRUE(Load(*loaded).loaded);
  EXPECT_EQ(loaded->key(4).view(), "- 5                 ");
  EXPECT_EQ(loaded->key(1500).view(), "- 1501              ");

  // The same entries into a list that was never saved: every add must take
  // the same slot, up to and past the full list.
  const auto never_saved = ListOf(first);
  for (int n = 4; n <= kListCapacity + 1; ++n) {
    const SlotKey key = MakeEntryKey(Numbered(n));
    const AddResult expected = AddEntry(*never_saved, key);
    ASSERT_EQ(AddEntry(*loaded, key), expected) << "entry " << n;
    ASSERT_EQ(loaded->next_free(), never_saved->next_free()) << "entry " << n;
  }
  EXPECT_EQ(loaded->next_free(), kNoRoom);
  EXPECT_EQ(ImageOf(*loaded), ImageOf(*never_saved));
}

TEST_F(ListFile, SaveKeepsTheFilesPermissionBits) {
  for (const mode_t mode : {0600, 0640, 0666, 0604}) {
    SCOPED_TRACE(mode);
    Reset();
    Write({"W1AW"});
    ASSERT_EQ(chmod(PathOf(kListFileName).c_str(), mode), 0);
    const auto list = ListOf({"W1AW", "K1ABC"});
    ASSERT_EQ(Describe(SaveList(fs_, Dir(), *list)), "ok");
    struct stat info = {};
    ASSERT_EQ(stat(PathOf(kListFileName).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
  }
}

// Ids no account on the test machine has.
constexpr uid_t kOtherUser = 12345;
constexpr gid_t kOtherGroup = 23456;
constexpr uid_t kThirdUser = 34567;
constexpr gid_t kThirdGroup = 45678;

struct Owned {
  uid_t owner;
  gid_t group;
  mode_t mode;
  friend bool operator==(const Owned&, const Owned&) = default;
};

std::ostream& operator<<(std::ostream& out, const Owned& o) {
  return out << o.owner << ":" << o.group << " mode 0" << std::oct << o.mode << std::dec;
}

Owned OwnedOf(const std::string& path) {
  struct stat info = {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return Owned{info.st_uid, info.st_gid, info.st_mode & 07777};
}

// Runs `body` in a child process as `uid`:`gid`, in `groups` besides; its
// exit status, or -1 when it did not exit.
int RunAs(uid_t uid, gid_t gid, std::vector<gid_t> groups, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
      _exit(120);
    }
    _exit(body());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ListFile, ASaveAsRootKeepsTheOwnerAndGroupOfTheList) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  for (const mode_t mode : {0600, 0640, 0664, 02660}) {
    SCOPED_TRACE(mode);
    Reset();
    Write({"W1AW"});
    ASSERT_EQ(chown(PathOf(kListFileName).c_str(), kOtherUser, kOtherGroup), 0);
    ASSERT_EQ(chmod(PathOf(kListFileName).c_str(), mode), 0);
    const auto list = ListOf({"W1AW", "K1ABC"});
    ASSERT_EQ(Describe(SaveList(fs_, Dir(), *list)), "ok");
    EXPECT_EQ(OwnedOf(PathOf(kListFileName)), (Owned{kOtherUser, kOtherGroup, mode}));
  }
}

// A save run as root once turned the operator's private list into root's
// 644 file, and the operator's own next EXIT AND SAVE then failed with
// "Disk Write Protect": the run was lost.
TEST_F(ListFile, AfterASaveAsRootTheOwnerCanStillSave) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  ASSERT_EQ(chown(Dir().c_str(), kOtherUser, kOtherGroup), 0);  // the operator's directory
  Write({"W1AW"});
  ASSERT_EQ(chown(PathOf(kListFileName).c_str(), kOtherUser, kOtherGroup), 0);
  ASSERT_EQ(chmod(PathOf(kListFileName).c_str(), 0600), 0);

  const auto by_root = ListOf({"W1AW", "K1ABC"});
  ASSERT_EQ(Describe(SaveList(fs_, Dir(), *by_root)), "ok");
  EXPECT_EQ(OwnedOf(PathOf(kListFileName)), (Owned{kOtherUser, kOtherGroup, 0600}));

  const auto by_owner = ListOf({"W1AW", "K1ABC", "DL1ABC"});
  const int status = RunAs(kOtherUser, kOtherGroup, {}, [&] {
    PosixFileSystem fs;
    return SaveList(fs, Dir(), *by_owner) ? 1 : 0;
  });
  EXPECT_EQ(status, 0) << "the owner's save failed";
  EXPECT_EQ(OwnedOf(PathOf(kListFileName)), (Owned{kOtherUser, kOtherGroup, 0600}));
  Bytes expected = ImageOf(*by_owner);
  expected.resize(format::kNewFileSize, 0);
  EXPECT_EQ(ReadBytes(), expected);
}

// Anyone but root makes the new file their own: a list that another user
// let them write becomes theirs, with the same permission bits, and stays
// in its group where they belong to it, so that the group can still save.
TEST_F(ListFile, ASaveByAnotherUserMakesTheListTheirsWithItsBitsAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  const struct {
    const char* name;
    std::vector<gid_t> groups;  // the saver's, besides their own kThirdGroup
    gid_t group_after;
  } cases[] = {
      {"a member of the list's group", {kOtherGroup}, kOtherGroup},
      {"no member of it", {}, kThirdGroup},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    ASSERT_EQ(chmod(Dir().c_str(), 0777), 0);
    Write({"W1AW"});
    ASSERT_EQ(chown(PathOf(kListFileName).c_str(), kOtherUser, kOtherGroup), 0);
    ASSERT_EQ(chmod(PathOf(kListFileName).c_str(), 0666), 0);
    const auto list = ListOf({"W1AW", "K1ABC"});
    const int status = RunAs(kThirdUser, kThirdGroup, c.groups, [&] {
      PosixFileSystem fs;
      return SaveList(fs, Dir(), *list) ? 1 : 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(OwnedOf(PathOf(kListFileName)), (Owned{kThirdUser, c.group_after, 0666}));
  }
}

TEST_F(ListFile, ASaveThatMayNotGiveTheFileAwayKeepsItsBits) {
  Write({"W1AW"});
  ASSERT_EQ(chmod(PathOf(kListFileName).c_str(), 0640), 0);
  for (const int error : {EPERM, EINVAL}) {
    SCOPED_TRACE(std::strerror(error));
    testing::FaultyFileSystem fs;
    fs.FailEvery("SetOwner", error);
    const auto list = ListOf({"W1AW", "K1ABC"});
    ASSERT_EQ(Describe(SaveList(fs, Dir(), *list)), "ok");
    EXPECT_EQ(fs.CallsNamed("SetOwner").size(), 2u);  // the owner and group, then the group
    EXPECT_EQ(OwnedOf(PathOf(kListFileName)).mode, 0640u);
    EXPECT_EQ(ReadBytes().size(), format::kNewFileSize);
  }
}

// Every start until the list is saved finds it damaged again: one copy is
// enough, and a thousand starts must not run out of names.
TEST_F(ListFile, ADamagedListIsCopiedAsideOnceHoweverOftenItIsLoaded) {
  Write({"W1AW", "K1ABC"});
  Truncate(24 * 2 + 10);  // cut inside the second entry: damaged
  const Bytes damaged = ReadBytes();
  for (int start = 1; start <= 1001; ++start) {
    auto list = std::make_unique<DupeList>();
    const LoadResult result = Load(*list);
    ASSERT_EQ(Describe(result.failure), "ok") << "start " << start;
    ASSERT_TRUE(result.loaded) << "start " << start;
    ASSERT_EQ(result.set_aside, PathOf(kBadFileName)) << "start " << start;
    if (start == 3) {
      EXPECT_EQ(ListNames(), (std::vector<std::string>{kBadFileName, kListFileName}));
    }
  }
  EXPECT_EQ(ListNames(), (std::vector<std::string>{kBadFileName, kListFileName}));
  EXPECT_EQ(ReadBytes(kBadFileName), damaged);
  EXPECT_EQ(ReadBytes(), damaged);
}

// A kill at any call of the copy aside leaves no part of a copy under a
// name aside: the next start makes the copy, whole, as TARNVELD.BAD.
TEST_F(ListFile, AKillWhileADamagedListIsCopiedAsideLeavesNoHalfCopy) {
  Write({"W1AW", "K1ABC"});
  Truncate(24 * 2 + 10);
  const Bytes damaged = ReadBytes();
  for (const char* call : {"Append", "Sync", "Close", "RenameNoReplace", "SyncDirectory"}) {
    SCOPED_TRACE(call);
    for (const std::string& name : ListNames()) {
      if (name != kListFileName) std::remove(PathOf(name).c_str());
    }
    const pid_t child = fork();
    if (child == 0) {
      testing::FaultyFileSystem fs;
      fs.Before(call, 1, [] { _exit(9); });  // killed just before the call
      auto list = std::make_unique<DupeList>();
      LoadListFile(fs, Dir(), *list);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const bool named = WEXITSTATUS(status) == 0 || std::string(call) == "SyncDirectory";
    for (const std::string& name : ListNames()) {
      if (name.rfind(kBadFileName, 0) == 0 && name.find(".TMP") == std::string::npos) {
        EXPECT_EQ(ReadBytes(name), damaged) << name << " is a part of a copy";
      }
    }
    auto list = std::make_unique<DupeList>();
    const LoadResult result = Load(*list);
    ASSERT_EQ(Describe(result.failure), "ok");
    EXPECT_EQ(result.set_aside, PathOf(kBadFileName)) << (named ? "kept" : "made again");
    EXPECT_EQ(ListNames(), (std::vector<std::string>{kBadFileName, kListFileName}));
    EXPECT_EQ(ReadBytes(kBadFileName), damaged);
  }
}

TEST_F(ListFile, ACopyAsideIsMadeUnlessOneWithTheSameBytesStandsAside) {
  Write({"W1AW", "K1ABC"});
  Truncate(24 * 2 + 10);
  const Bytes damaged = ReadBytes();
  Bytes same_size = damaged;
  same_size.back() ^= 1;
  Bytes longer = damaged;
  longer.push_back(0);
  const struct {
    const char* name;
    std::vector<std::pair<std::string, Bytes>> aside;  // the files standing aside
    const char* set_aside;
    bool copied;
  } cases[] = {
      {"only other files", {{kBadFileName, same_size}, {kBad1, longer}}, kBad2, true},
      {"the same bytes under a later name",
       {{kBadFileName, same_size}, {kBad1, longer}, {kBad2, damaged}},
       kBad2,
       false},
      {"the same bytes under a name a copy would never take",
       {{"TARNVELD.BAD.01", damaged}, {"TARNVELD.BAD.x", damaged}},
       kBadFileName,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    WriteBytes(damaged);
    std::vector<std::string> names_before = {kListFileName};
    for (const auto& [name, bytes] : c.aside) {
      WriteBytes(bytes, name);
      names_before.push_back(name);
    }
    std::sort(names_before.begin(), names_before.end());
    auto list = std::make_unique<DupeList>();
    const LoadResult result = Load(*list);
    ASSERT_EQ(Describe(result.failure), "ok");
    EXPECT_TRUE(result.loaded);
    EXPECT_EQ(result.set_aside, PathOf(c.set_aside));
    EXPECT_EQ(ReadBytes(c.set_aside), damaged);
    std::vector<std::string> names_after = names_before;
    if (c.copied) names_after.push_back(c.set_aside);
    std::sort(names_after.begin(), names_after.end());
    EXPECT_EQ(ListNames(), names_after);
    for (const auto& [name, bytes] : c.aside) EXPECT_EQ(ReadBytes(name), bytes) << name;
  }
}

TEST_F(ListFile, ACopyAsideIsAsPrivateAsTheList) {
  for (const mode_t mode : {0600, 0640}) {
    SCOPED_TRACE(mode);
    Reset();
    Write({"W1AW", "K1ABC"});
    Truncate(24 * 2 + 10);  // cut inside the second entry: damaged
    ASSERT_EQ(chmod(PathOf(kListFileName).c_str(), mode), 0);
    auto list = std::make_unique<DupeList>();
    const LoadResult result = Load(*list);
    ASSERT_TRUE(result.loaded);
    ASSERT_EQ(result.set_aside, PathOf(kBadFileName));
    struct stat info = {};
    ASSERT_EQ(stat(PathOf(kBadFileName).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, mode);
  }
}

// A symbolic link to where the list is kept, absolute or relative, to a
// list saved before or to no file yet (a link made before the first save):
// the save writes the file the link names, leaves nothing beside it, keeps
// the link, and the next run loads the list through it.
TEST_F(ListFile, SaveThroughASymbolicLinkWritesTheFileItNamesAndKeepsTheLink) {
  const struct {
    const char* name;
    bool absolute;    // to a directory elsewhere; else to a folder here
    bool file_there;  // a list saved there before
  } cases[] = {
      {"an absolute link to a saved list", true, true},
      {"a relative link to no file yet", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    testing::TempDir elsewhere;
    const std::string target_dir = c.absolute ? elsewhere.path() : PathOf("elsewhere");
    const std::string target_name = c.absolute ? kListFileName : "LIST";
    if (!c.absolute) {
      ASSERT_EQ(mkdir(target_dir.c_str(), 0700), 0);
    }
    if (c.file_there) {
      const auto old = ListOf({"W1AW"});
      ASSERT_EQ(Describe(SaveList(fs_, target_dir, *old)), "ok");
    }
    const std::string link =
        c.absolute ? target_dir + "/" + target_name : "./elsewhere/" + target_name;
    ASSERT_EQ(symlink(link.c_str(), PathOf(kListFileName).c_str()), 0);
    const auto list = ListOf({"W1AW", "K1ABC"});
    ASSERT_EQ(Describe(SaveList(fs_, Dir(), *list)), "ok");

    struct stat info = {};
    ASSERT_EQ(lstat(PathOf(kListFileName).c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    Bytes expected = ImageOf(*list);
    expected.resize(format::kNewFileSize, 0);
    EXPECT_EQ(c.absolute ? elsewhere.Read(target_name) : ReadBytes("elsewhere/" + target_name),
              expected);
    EXPECT_EQ(ReadBytes(kListFileName), expected);  // through the link
    EXPECT_EQ(testing::TempDir::NamesIn(target_dir), (std::vector<std::string>{target_name}));
    EXPECT_EQ(ListNames(), c.absolute ? (std::vector<std::string>{kListFileName})
                                      : (std::vector<std::string>{kListFileName, "elsewhere"}));

    auto loaded = std::make_unique<DupeList>();
    const LoadResult result = Load(*loaded);
    EXPECT_TRUE(result.loaded);
    EXPECT_EQ(ImageOf(*loaded), ImageOf(*list));
  }
}

TEST_F(ListFile, ANewFileTakesTheUmask) {
  const mode_t old_umask = umask(027);
  Write({"W1AW"});
  umask(old_umask);
  struct stat info = {};
  ASSERT_EQ(stat(PathOf(kListFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(ListFile, SaveLeavesNoTemporaryFileAndTouchesNoOtherFile) {
  // A temporary file left by a run that was killed must not be taken over.
  const Bytes stale = BytesOf("left by a killed run");
  WriteBytes(stale, kTempFileName);
  Write({"W1AW"});
  Write({"W1AW", "K1ABC"});
  EXPECT_EQ(ListNames(), (std::vector<std::string>{kListFileName, kTempFileName}));
  EXPECT_EQ(ReadBytes(kTempFileName), stale);
}

TEST_F(ListFile, TemporaryFilesOfAnInterruptedSaveGoOnceTheListHoldsTheirEntries) {
  auto saved = ListOf({"A", "B"});
  auto image = std::make_unique<format::Image>();
  format::Encode(*saved, *image);
  const Bytes list_bytes(image->begin(), image->end());
  WriteBytes(list_bytes, kTempFileName);
  WriteBytes({}, std::string(kTempFileName) + ".2");  // made, nothing written yet
  Bytes cut = list_bytes;
  cut.resize(5000);  // cut short in the middle of a save
  WriteBytes(cut, std::string(kTempFileName) + ".3");
  WriteBytes(Bytes(100, 'x'), std::string(kTempFileName) + ".5");  // not a list: left alone
  auto other = ListOf({"A", "ZZZ"});
  format::Encode(*other, *image);
  WriteBytes(Bytes(image->begin(), image->end()), std::string(kTempFileName) + ".4");
  WriteBytes(list_bytes, "TARNVELD.TMPX");  // not a name a save makes

  // The list as the journal's replay left it.
  auto list = ListOf({"B", "A"});
  EXPECT_EQ(RemoveInterruptedSaves(fs_, Dir(), *list), 3);
  EXPECT_EQ(ListNames(),
            (std::vector<std::string>{"TARNVELD.TMP.4", "TARNVELD.TMP.5", "TARNVELD.TMPX"}));
}

TEST(FileFailure, NamesTheErrorAndItsLocation) {
  const struct {
    int error;
    const char* message;
  } cases[] = {
      {ENOSPC, "Disk full"},         {EDQUOT, "Disk full"},         {EMFILE, "Too many files"},
      {ENFILE, "Too many files"},    {EROFS, "Disk Write Protect"}, {EACCES, "Disk Write Protect"},
      {EPERM, "Disk Write Protect"}, {ENXIO, "Disk not Ready"},     {ENODEV, "Disk not Ready"},
      {ENOMEDIUM, "Disk not Ready"}, {EIO, "Disk Media Error"},     {EINVAL, "Disk Media Error"},
      {EEXIST, "Disk Media Error"},  {EISDIR, "Disk Media Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    EXPECT_EQ((FileFailure{c.error, 0, 0}.Message()), c.message);
  }
  EXPECT_EQ((FileFailure{EIO, 0x0D2C, 0x0236}.Location()), "0D2C:0236");
  EXPECT_EQ((FileFailure{EIO, 0xABCD, 0x00EF}.Location()), "ABCD:00EF");
  EXPECT_EQ((FileFailure{EIO, 0, 0}.Location()), "0000:0000");
}

// --- failing file operations -------------------------------------------------

// Without these flushes a power cut could leave the renamed file empty or
// the rename undone, and no test on a running system would notice.
TEST_F(ListFile, SaveFlushesTheNewFileBeforeTheRenameAndTheDirectoryAfter) {
  for (const bool had_file : {true, false}) {
    SCOPED_TRACE(had_file ? "over an existing file" : "without a file");
    Reset();
    if (had_file) Write({"W1AW"});
    testing::FaultyFileSystem fs;
    const auto list = ListOf({"W1AW", "K1ABC"});
    ASSERT_EQ(Describe(SaveList(fs, Dir(), *list)), "ok");

    // Where each call was last made; -1 when it never was.
    const std::vector<testing::FileCall>& log = fs.log();
    const auto last = [&](const std::string& call, const std::string& path) {
      std::ptrdiff_t index = -1;
      for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].name == call && log[i].path == path) index = static_cast<std::ptrdiff_t>(i);
      }
      return index;
    };
    const std::string temp = PathOf(kTempFileName);
    ASSERT_GE(last("Append", temp), 0);
    EXPECT_LT(last("Append", temp), last("Sync", temp));
    EXPECT_LT(last("Sync", temp), last("Close", temp));
    EXPECT_LT(last("Close", temp), last("Rename", temp));
    EXPECT_LT(last("Rename", temp), last("SyncDirectory", Dir()));
  }
}

// Without the flush a power cut could take the name aside away again: the
// file moved aside gone, or the copy lost, while the load went on.
TEST_F(ListFile, MovingOrCopyingAsideFlushesTheDirectory) {
  Write({"W1AW", "K1ABC"});
  Truncate(24 * 2 + 10);
  const Bytes damaged = ReadBytes();
  const struct {
    const char* name;
    Bytes file;
    const char* made_by;  // the call that puts the name aside in place
  } cases[] = {
      {"moved aside", BytesOf("not a list"), "RenameNoReplace"},
      {"copied aside", damaged, "Close"},
  };
  for (const auto& c : cases) {
    for (const int flush_error : {0, EINVAL}) {
      SCOPED_TRACE(std::string(c.name) + (flush_error ? ", no flush of directories" : ""));
      Reset();
      WriteBytes(c.file);
      testing::FaultyFileSystem fs;
      // A file system that cannot flush a directory says so with EINVAL.
      if (flush_error != 0) fs.FailEvery("SyncDirectory", flush_error);
      auto list = std::make_unique<DupeList>();
      const LoadResult result = LoadListFile(fs, Dir(), *list);
      ASSERT_EQ(Describe(result.failure), "ok");
      EXPECT_EQ(result.set_aside, PathOf(kBadFileName));
      EXPECT_EQ(ReadBytes(kBadFileName), c.file);
      const std::vector<testing::FileCall>& log = fs.log();
      const auto made = std::find_if(log.rbegin(), log.rend(), [&](const testing::FileCall& call) {
        return call.name == c.made_by && call.result == 0;
      });
      ASSERT_NE(made, log.rend());
      EXPECT_TRUE(std::any_of(log.rbegin(), made,
                              [&](const testing::FileCall& call) {
                                return call.name == "SyncDirectory" && call.path == Dir();
                              }))
          << "no flush of the directory after " << c.made_by;
    }
  }
}

struct ErrorCase {
  int error;
  const char* message;
};
constexpr ErrorCase kErrors[] = {
    {ENOSPC, "Disk full"},         {EDQUOT, "Disk full"},          {EMFILE, "Too many files"},
    {EROFS, "Disk Write Protect"}, {EACCES, "Disk Write Protect"}, {EIO, "Disk Media Error"},
    {ENXIO, "Disk not Ready"},
};

void ExpectReport(const FileFailure& failure, const ErrorCase& expected) {
  EXPECT_EQ(failure.error, expected.error);
  EXPECT_EQ(failure.Message(), expected.message);
  EXPECT_TRUE(IsLocation(failure.Location())) << failure.Location();
}

bool HasTemporaryFile(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(),
                     [](const std::string& name) { return name.rfind(kTempFileName, 0) == 0; });
}

// A failure the program may rightly go on after: one of the looks it takes
// that only spare work. Links it cannot follow: it saves by the name as it
// stands. Copies aside it cannot compare: it makes one more.
bool Ignorable(const testing::FileCall& call) {
  return call.name == "ResolveLinks" || call.name == "ListDirectory" ||
         call.name == "GetFileSize" ||
         (call.name == "ReadFile" && call.path.find(kBadFileName) != std::string::npos);
}

std::string Named(const std::optional<testing::FileCall>& call) {
  if (!call) return "none";
  return call->name + "(" + call->path + ")";
}

class ListFileFailure : public ListFile {
 protected:
  // Runs `operation` once with no failure to count its calls, then once for
  // every call failing with every error, each time in a fresh directory that
  // `setup` fills. `check` judges each run. Also checks that a call's
  // location does not depend on the error.
  template <typename Setup, typename Operation, typename Check>
  void ForEveryFailure(Setup setup, Operation operation, Check check) {
    Reset();
    setup();
    testing::FaultyFileSystem counting;
    operation(counting);
    const int calls = counting.calls();
    ASSERT_GE(calls, 2);
    std::map<int, std::string> locations;
    for (const ErrorCase& error : kErrors) {
      for (int n = 1; n <= calls; ++n) {
        Reset();
        setup();
        testing::FaultyFileSystem fs;
        fs.FailNth(n, error.error);
        const std::optional<FileFailure> failure = operation(fs);
        SCOPED_TRACE(std::string(std::strerror(error.error)) + ", call " + std::to_string(n) +
                     " of " + std::to_string(calls) + ": " + Named(fs.failed()));
        ASSERT_TRUE(fs.failed().has_value()) << "the failing call was never made";
        EXPECT_FALSE(HasTemporaryFile(ListNames()));
        if (failure) {
          ExpectReport(*failure, error);
          const auto [it, fresh] = locations.emplace(n, failure->Location());
          if (!fresh) {
            EXPECT_EQ(it->second, failure->Location()) << "a location must be fixed";
          }
        } else {
          EXPECT_TRUE(Ignorable(*fs.failed())) << "a failure went unreported";
        }
        check(fs, failure, error);
      }
    }
  }
};

TEST_F(ListFileFailure, AFailedSaveLeavesTheOldFileAndNoTemporaryFile) {
  const struct {
    const char* name;
    bool had_file;
  } cases[] = {{"over an existing file", true}, {"without a file", false}};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The old file: a list with a tail of its own, so that the save also
    // copies bytes across.
    Reset();
    Write({"QX7ZRK-80-CW", "W1AW"});
    Bytes old = ReadBytes();
    old.resize(40000, 0x3C);
    const auto list = ListOf({"QX7ZRK-80-CW", "W1AW", "DL1ABC"});

    // What a save that does not fail leaves.
    Reset();
    if (c.had_file) WriteBytes(old);
    ASSERT_EQ(Describe(SaveList(fs_, Dir(), *list)), "ok");
    const Bytes saved = ReadBytes();

    const auto setup = [&] {
      if (c.had_file) WriteBytes(old);
    };
    const auto save = [&](FileSystem& fs) { return SaveList(fs, Dir(), *list); };
    const std::vector<std::string> only_the_list = {kListFileName};
    const std::vector<std::string> nothing = {};
    const auto check = [&](const testing::FaultyFileSystem& fs,
                           const std::optional<FileFailure>& failure, const ErrorCase&) {
      if (fs.failed_after_rename() || !failure) {
        // Only the directory's flush can fail once the new file is in place;
        // the new file then stays, and the failure is still reported.
        if (failure) {
          EXPECT_EQ(fs.failed()->name, "SyncDirectory");
        }
        EXPECT_EQ(ListNames(), only_the_list);
        EXPECT_EQ(ReadBytes(), saved);
      } else if (c.had_file) {
        EXPECT_EQ(ListNames(), only_the_list);
        EXPECT_EQ(ReadBytes(), old);
      } else {
        EXPECT_EQ(ListNames(), nothing);
      }
    };
    ForEveryFailure(setup, save, check);
  }
}

TEST_F(ListFileFailure, AFailedMoveAsideLosesNothing) {
  const Bytes bad = BytesOf("DUPE list - not one");
  const Bytes earlier = BytesOf("an earlier bad file");
  const auto setup = [&] {
    WriteBytes(bad);
    WriteBytes(earlier, kBadFileName);
  };
  const auto load = [&](FileSystem& fs) {
    auto list = std::make_unique<DupeList>();
    const LoadResult result = LoadListFile(fs, Dir(), *list);
    EXPECT_FALSE(result.loaded);
    return result.failure;
  };
  const auto check = [&](const testing::FaultyFileSystem& fs,
                         const std::optional<FileFailure>& failure, const ErrorCase&) {
    EXPECT_EQ(ReadBytes(kBadFileName), earlier);
    // Once moved, only the directory's flush can fail; the file stays moved.
    if (failure && !fs.failed_after_rename()) {
      EXPECT_EQ(ListNames(), (std::vector<std::string>{kBadFileName, kListFileName}));
      EXPECT_EQ(ReadBytes(), bad);
    } else {
      if (failure) {
        EXPECT_EQ(fs.failed()->name, "SyncDirectory");
      }
      EXPECT_EQ(ListNames(), (std::vector<std::string>{kBadFileName, kBad1}));
      EXPECT_EQ(ReadBytes(kBad1), bad);
    }
  };
  ForEveryFailure(setup, load, check);
}

TEST_F(ListFileFailure, AFailedCopyAsideLosesNothingAndLeavesNoHalfCopy) {
  Write({"QX7ZRK-80-CW", "W1AW", "AA1A"});
  // Slot 2 (W1AW) is slot 1's right child; a link back to the root makes a loop.
  SetByte(2 * 24 + 20, 1);
  const Bytes damaged = ReadBytes();
  // As long as the damaged list, so that it is read to be compared.
  Bytes other = damaged;
  other[100] ^= 0x20;

  for (const bool copy_stands_aside : {false, true}) {
    SCOPED_TRACE(copy_stands_aside ? "its copy already stands aside" : "another file stands aside");
    const Bytes& earlier = copy_stands_aside ? damaged : other;
    const auto setup = [&] {
      WriteBytes(damaged);
      WriteBytes(earlier, kBadFileName);
    };
    const auto load = [&](FileSystem& fs) {
      auto list = std::make_unique<DupeList>();
      const LoadResult result = LoadListFile(fs, Dir(), *list);
      EXPECT_EQ(result.loaded, !result.failure);
      if (result.loaded) {
        EXPECT_FALSE(result.damage.empty());
        EXPECT_TRUE(FindDamage(*list).empty());
        EXPECT_EQ(list->EntryCount(), 3);
        EXPECT_EQ(ReadBytes(result.set_aside.substr(Dir().size() + 1)), damaged);
      }
      return result.failure;
    };
    const auto check = [&](const testing::FaultyFileSystem& fs,
                           const std::optional<FileFailure>& failure, const ErrorCase&) {
      EXPECT_EQ(ReadBytes(), damaged);
      EXPECT_EQ(ReadBytes(kBadFileName), earlier);
      // A look for the copy that failed costs one copy more, nothing else.
      const bool copied = !copy_stands_aside || (fs.failed() && Ignorable(*fs.failed()));
      // Once the copy is whole, only the directory's flush can fail; the copy
      // then stays.
      const bool flush_failed = fs.failed() && fs.failed()->name == "SyncDirectory";
      if (failure && !flush_failed) {
        EXPECT_EQ(ListNames(), (std::vector<std::string>{kBadFileName, kListFileName}));
      } else if (copied) {
        EXPECT_EQ(ListNames(), (std::vector<std::string>{kBadFileName, kBad1, kListFileName}));
        EXPECT_EQ(ReadBytes(kBad1), damaged);
      } else {
        EXPECT_EQ(ListNames(), (std::vector<std::string>{kBadFileName, kListFileName}));
      }
    };
    ForEveryFailure(setup, load, check);
  }
}

TEST_F(ListFileFailure, AnEmptyFileThatCannotBeRemovedIsReportedAndStays) {
  const auto setup = [&] { WriteBytes({}); };
  const auto load = [&](FileSystem& fs) {
    auto list = std::make_unique<DupeList>();
    const LoadResult result = LoadListFile(fs, Dir(), *list);
    EXPECT_FALSE(result.loaded);
    EXPECT_TRUE(result.set_aside.empty());
    return result.failure;
  };
  const auto check = [&](const testing::FaultyFileSystem&,
                         const std::optional<FileFailure>& failure, const ErrorCase&) {
    if (failure) {
      EXPECT_EQ(ListNames(), (std::vector<std::string>{kListFileName}));
      EXPECT_TRUE(ReadBytes().empty());
    } else {
      EXPECT_TRUE(ListNames().empty());
    }
  };
  ForEveryFailure(setup, load, check);
}

}  // namespace
}  // namespace tarnveld
