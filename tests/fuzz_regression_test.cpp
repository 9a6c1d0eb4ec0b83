// Faults the fuzz targets found, each kept here as a case so that it stays
// fixed: so far one, from fuzzing the list file.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dupelist/dupe_list.hpp"
#include "dupelist/file_system.hpp"
#include "dupelist/list_file.hpp"
#include "dupelist/list_format.hpp"
#include "dupelist/lookup.hpp"
#include "support/temp_dir.hpp"

namespace tarnveld {
namespace {

// The operator may type "- 5": the editor takes the blank, "-" and digits.
// Such an entry reads like a free slot's text, so rebuilding a damaged list
// must go by the slot's place (below NextFreeSlot), not by the key's form,
// or the entry is silently dropped.
TEST(FuzzRegression, RebuildKeepsEntriesThatReadLikeFreeChainTexts) {
  const std::string kCases[] = {"- 5", "- 2", "- 1501", "- 12  "};
  for (const std::string& entry : kCases) {
    SCOPED_TRACE("entry \"" + entry + "\"");
    testing::TempDir dir;
    PosixFileSystem fs;
    auto list = std::make_unique<DupeList>();
    list->Initialize();
    ASSERT_EQ(AddEntry(*list, MakeEntryKey("QX7ZRK-80-CW")), AddResult::kStored);
    ASSERT_EQ(AddEntry(*list, MakeEntryKey(entry)), AddResult::kStored);
    ASSERT_FALSE(SaveList(fs, dir.path(), *list).has_value());

    // Cut the file short after record 10: the free slots from 9 on read as
    // zero bytes, which is damage, and the list is rebuilt.
    std::vector<std::uint8_t> bytes = dir.Read(kListFileName);
    bytes.resize(10 * list_format::kRecordSize);
    dir.Write(kListFileName, bytes);

    auto loaded = std::make_unique<DupeList>();
    const LoadResult load = LoadListFile(fs, dir.path(), *loaded);
    ASSERT_TRUE(load.loaded);
    ASSERT_FALSE(load.damage.empty());
    EXPECT_TRUE(LookupEntry(*loaded, MakeEntryKey("QX7ZRK-80-CW")).found);
    EXPECT_TRUE(LookupEntry(*loaded, MakeEntryKey(entry)).found);
    EXPECT_EQ(loaded->EntryCount(), 2);
  }
}

}  // namespace
}  // namespace tarnveld
