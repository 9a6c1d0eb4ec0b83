// Damaged list files that still carry the header: the loader keeps a copy of
// the file, rebuilds the list from every entry it can read, and nothing a
// file holds can crash it, hang it or make it read outside its tables.

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dupelist/damage.hpp"
#include "dupelist/dupe_list.hpp"
#include "dupelist/file_system.hpp"
#include "dupelist/list_file.hpp"
#include "dupelist/list_format.hpp"
#include "dupelist/lookup.hpp"
#include "support/list_file_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tarnveld {
namespace {

using testing::Bytes;
namespace format = list_format;

using testing::Describe;
using testing::KeyOffset;
using testing::kNextFreeOffset;
using testing::kRootOffset;
using testing::LeftOffset;
using testing::ListOf;
using testing::Numbered;
using testing::RightOffset;

// Eight entries; the tree they make, slot numbers in brackets:
//
//                 KM4ABC[1]
//          DL1XYZ[2]       W1AW[3]
//      AA1A[4]  G3ABC[5]  VK2DEF[6]  ZS6GHI[7]
//                  JA1JKL[8]
//
// Slots 4, 6, 7 and 8 are leaves; JA1JKL is G3ABC's right child.
const std::vector<std::string> kEntries = {"KM4ABC", "DL1XYZ", "W1AW",   "AA1A",
                                           "G3ABC",  "VK2DEF", "ZS6GHI", "JA1JKL"};

class Damage : public testing::ListFileFixture {};

TEST_F(Damage, TheTreeOfTheEightEntriesIsAsDrawn) {
  const auto list = ListOf(kEntries);
  EXPECT_EQ(list->left(1), 2);
  EXPECT_EQ(list->right(1), 3);
  EXPECT_EQ(list->left(2), 4);
  EXPECT_EQ(list->right(2), 5);
  EXPECT_EQ(list->left(3), 6);
  EXPECT_EQ(list->right(3), 7);
  EXPECT_EQ(list->right(5), 8);
}

TEST_F(Damage, ADamagedListIsCopiedAsideAndRebuiltFromEveryReadableEntry) {
  std::vector<std::string> without_slot_6 = kEntries;
  without_slot_6.erase(without_slot_6.begin() + 5);
  const std::vector<std::string> without_slot_8(kEntries.begin(), kEntries.end() - 1);
  const std::vector<std::string> first_four(kEntries.begin(), kEntries.begin() + 4);
  const std::string twenty_zeros(20, '\0');

  const struct {
    const char* name;
    std::function<void()> damage;
    std::vector<std::string> kept;  // in slot order
  } cases[] = {
      {"truncated after record 5", [&] { Truncate(5 * 24); }, first_four},
      {"a self-loop", [&] { SetInt16(LeftOffset(4), 4); }, kEntries},
      {"a link of 5000", [&] { SetInt16(RightOffset(7), 5000); }, kEntries},
      {"a negative link", [&] { SetInt16(LeftOffset(6), -3); }, kEntries},
      {"a link of -32768", [&] { SetInt16(RightOffset(8), -32768); }, kEntries},
      {"RootSlot 7000", [&] { SetInt16(kRootOffset, 7000); }, kEntries},
      {"RootSlot 0", [&] { SetInt16(kRootOffset, 0); }, kEntries},
      {"NextFreeSlot 0", [&] { SetInt16(kNextFreeOffset, 0); }, kEntries},
      {"NextFreeSlot 9999", [&] { SetInt16(kNextFreeOffset, 9999); }, kEntries},
      {"NextFreeSlot -1", [&] { SetInt16(kNextFreeOffset, -1); }, kEntries},
      {"NextFreeSlot behind the entries", [&] { SetInt16(kNextFreeOffset, 5); }, kEntries},
      {"a free slot naming slot 3", [&] { SetKey(10, "- 3 "); }, kEntries},
      // Above a sound NextFreeSlot no slot holds an entry, whatever its key.
      {"a free slot that is not free-chain text", [&] { SetKey(12, "JUNK"); }, kEntries},
      {"the first free slot's marker made a control character",
       [&] { SetKey(9, std::string("\x01 10")); }, kEntries},
      // Zero bytes where an entry's padding blanks belong read as blanks.
      {"a zero byte in a used slot's padding", [&] { SetByte(KeyOffset(5) + 15, 0); }, kEntries},
      {"zero bytes in every used slot's padding",
       [&] {
         for (int s = 1; s <= 8; ++s) SetByte(KeyOffset(s) + 19, 0);
       },
       kEntries},
      {"a free slot with a link", [&] { SetInt16(LeftOffset(20), 2); }, kEntries},
      {"a key of zero bytes in a used slot", [&] { SetKey(6, twenty_zeros); }, without_slot_6},
      // JA1JKL becomes G3ABC, the key of its parent: equal, not out of order.
      {"two slots with the same key", [&] { SetKey(8, "G3ABC "); }, without_slot_8},
      {"a link to a free slot", [&] { SetInt16(RightOffset(8), 12); }, kEntries},
      {"a cycle between two slots", [&] { SetInt16(LeftOffset(8), 5); }, kEntries},
      {"two parents for one slot", [&] { SetInt16(LeftOffset(7), 8); }, kEntries},
      {"an entry out of key order", [&] { SetKey(4, "ZZ"); },
       [&] {
         std::vector<std::string> all = kEntries;
         all[3] = "ZZ1A";
         return all;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Write(kEntries);
    c.damage();
    const Bytes damaged = ReadBytes();

    auto list = std::make_unique<DupeList>();
    const LoadResult result = Load(*list);
    ASSERT_EQ(Describe(result.failure), "ok");
    EXPECT_TRUE(result.loaded);
    EXPECT_FALSE(result.damage.empty());
    EXPECT_EQ(result.set_aside, PathOf(kBadFileName));
    EXPECT_EQ(ReadBytes(kBadFileName), damaged);
    EXPECT_EQ(ReadBytes(), damaged);

    EXPECT_EQ(FindDamage(*list), std::vector<std::string>{});
    ASSERT_EQ(list->EntryCount(), static_cast<int>(c.kept.size()));
    for (std::size_t i = 0; i < c.kept.size(); ++i) {
      const int slot = static_cast<int>(i) + 1;
      EXPECT_EQ(list->key(slot).view(), MakeEntryKey(c.kept[i]).view()) << "slot " << slot;
      const Lookup lookup = LookupEntry(*list, MakeEntryKey(c.kept[i]));
      EXPECT_TRUE(lookup.found) << c.kept[i];
      EXPECT_EQ(lookup.slot, slot) << c.kept[i];
    }
    EXPECT_EQ(AddEntry(*list, MakeEntryKey("NEW1ABC")), AddResult::kStored);

    ASSERT_EQ(Describe(SaveList(fs_, Dir(), *list)), "ok");
    EXPECT_EQ(ReadBytes().size(), std::max<std::size_t>(damaged.size(), format::kNewFileSize));
    auto again = std::make_unique<DupeList>();
    const LoadResult reload = Load(*again);
    EXPECT_TRUE(reload.loaded);
    EXPECT_EQ(reload.damage, std::vector<std::string>{});
    EXPECT_EQ(reload.set_aside, "");
    EXPECT_EQ(ListNames(), (std::vector<std::string>{kBadFileName, kListFileName}));
    EXPECT_TRUE(LookupEntry(*again, MakeEntryKey("NEW1ABC")).found);
  }
}

// The tree vouches for its slots: an entry that reads exactly like the free
// slot it took is kept when a link elsewhere is damaged.
TEST_F(Damage, AnEntryReachedThroughTheTreeIsKeptWhateverItsText) {
  const std::vector<std::string> entries = {"M", "- 3"};  // "- 3" is a leaf in slot 2
  Write(entries);
  SetInt16(LeftOffset(1500), 7);
  auto list = std::make_unique<DupeList>();
  const LoadResult result = Load(*list);
  ASSERT_TRUE(result.loaded);
  EXPECT_FALSE(result.damage.empty());
  ASSERT_EQ(list->EntryCount(), 2);
  for (const std::string& entry : entries) {
    EXPECT_TRUE(LookupEntry(*list, MakeEntryKey(entry)).found) << entry;
  }
}

TEST_F(Damage, ADamagedListKeepsEntriesThatLookLikeFreeSlots) {
  const std::vector<std::string> entries = {"M", "- 5", "-A", "Z"};
  Write(entries);
  SetInt16(LeftOffset(4), 4);  // a self-loop on a leaf; NextFreeSlot still 5
  auto list = std::make_unique<DupeList>();
  ASSERT_TRUE(Load(*list).loaded);
  ASSERT_EQ(list->EntryCount(), 4);
  for (const std::string& entry : entries) {
    EXPECT_TRUE(LookupEntry(*list, MakeEntryKey(entry)).found) << entry;
  }
}

// A header ahead of its records, as a save cut short leaves it: the slots
// between the true entries and NextFreeSlot still hold free-chain texts.
TEST_F(Damage, ANextFreeSlotPastTheEntriesAddsNoEntries) {
  for (const int next_free : {12, 1500, 1501}) {
    SCOPED_TRACE(next_free);
    Reset();
    Write(kEntries);
    SetInt16(kNextFreeOffset, next_free);
    auto list = std::make_unique<DupeList>();
    const LoadResult result = Load(*list);
    ASSERT_TRUE(result.loaded);
    EXPECT_FALSE(result.damage.empty());
    EXPECT_EQ(list->EntryCount(), static_cast<int>(kEntries.size()));
    EXPECT_EQ(AddEntry(*list, MakeEntryKey("NEW1ABC")), AddResult::kStored);
  }
}

TEST_F(Damage, ASoundListLoadsUnchanged) {
  std::vector<std::string> full;
  for (int n = 1; n <= kMaxEntries; ++n) full.push_back(Numbered((n * 389) % 1499));
  const struct {
    const char* name;
    std::vector<std::string> entries;
    bool refuse_one_more;  // leaves NextFreeSlot 1501
  } cases[] = {
      {"empty", {}, false},
      {"entries like free slots", {"M", "-A", "- 5", "-", "- 1501", "- 3  X"}, false},
      {"one entry like a free slot, as the root", {"- 2", "A", "Z"}, false},
      {"full, NextFreeSlot 1500", full, false},
      {"full, NextFreeSlot 1501", full, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    const auto saved = ListOf(c.entries);
    if (c.refuse_one_more) {
      ASSERT_EQ(AddEntry(*saved, MakeEntryKey("ONE MORE")), AddResult::kFull);
      ASSERT_EQ(saved->next_free(), kNoRoom);
    }
    ASSERT_EQ(Describe(SaveList(fs_, Dir(), *saved)), "ok");
    const Bytes before = ReadBytes();

    auto list = std::make_unique<DupeList>();
    const LoadResult result = Load(*list);
    EXPECT_TRUE(result.loaded);
    EXPECT_EQ(result.damage, std::vector<std::string>{});
    EXPECT_EQ(result.set_aside, "");
    EXPECT_EQ(ListNames(), std::vector<std::string>{kListFileName});
    EXPECT_EQ(ReadBytes(), before);

    // Unchanged: every slot as it was, the padding of short keys aside.
    EXPECT_EQ(list->root(), saved->root());
    EXPECT_EQ(list->next_free(), saved->next_free());
    for (int s = 1; s <= kListCapacity; ++s) {
      ASSERT_EQ(list->key(s).view(), MakeEntryKey(saved->key(s).view()).view()) << "slot " << s;
      ASSERT_EQ(list->left(s), saved->left(s)) << "slot " << s;
      ASSERT_EQ(list->right(s), saved->right(s)) << "slot " << s;
    }
    for (const std::string& entry : c.entries) {
      EXPECT_EQ(AddEntry(*list, MakeEntryKey(entry)), AddResult::kDupe) << entry;
    }
  }
}

// Files that pass the header check and hold anything at all after it: each
// load must end, with a sound list or none, and the list must then work.
TEST_F(Damage, NoFileContentCrashesOrHangsTheLoader) {
  std::mt19937 random(20240611);
  const auto below = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  const auto byte = [&] { return static_cast<std::uint8_t>(below(256)); };

  Write({"KM4ABC", "DL1XYZ", "W1AW", "AA1A", "G3ABC", "VK2DEF", "ZS6GHI", "JA1JKL", "- 9", "-A"});
  const Bytes sound = ReadBytes();

  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Bytes bytes;
    if (round % 2 == 0) {
      // Noise after the header text, of any length up to past the records.
      bytes.resize(format::kHeaderCheckSize + below(format::kNewFileSize + 200));
      for (auto& b : bytes) b = byte();
    } else {
      // A sound list with a few changes: small numbers in the number fields
      // make loops and stray links rather than numbers far out of range.
      bytes = sound;
      const std::size_t changes = 1 + below(8);
      for (std::size_t i = 0; i < changes; ++i) {
        const std::size_t record = below(12);
        const std::size_t field = below(format::kRecordSize);
        if (field >= format::kLeftFieldOffset) {
          const std::size_t at = record * format::kRecordSize + (field & ~std::size_t{1});
          format::EncodeInt16(bytes.data() + at, static_cast<int>(below(16)) - 2);
        } else if (record > 0) {
          bytes[record * format::kRecordSize + field] = byte();
        }
      }
      if (below(4) == 0) bytes.resize(format::kHeaderCheckSize + below(bytes.size()));
    }
    std::copy(format::kHeaderText.begin(), format::kHeaderText.begin() + format::kHeaderCheckSize,
              bytes.begin());

    Reset();
    WriteBytes(bytes);
    auto list = std::make_unique<DupeList>();
    const LoadResult result = Load(*list);
    ASSERT_EQ(Describe(result.failure), "ok");
    ASSERT_TRUE(result.loaded);
    ASSERT_EQ(FindDamage(*list), std::vector<std::string>{});
    EXPECT_EQ(ReadBytes(), bytes);
    if (!result.damage.empty()) {
      // The copy holds what a reader uses of the file; any bytes past
      // 36,096 stay in the list file, whose save keeps them.
      const std::size_t copied = std::min(bytes.size(), format::kReadSize);
      EXPECT_EQ(ReadBytes(kBadFileName), Bytes(bytes.begin(), bytes.begin() + copied));
    }

    // Every entry the list holds is found where it is, and the list takes more.
    for (int s = 1; s <= list->EntryCount(); ++s) {
      const Lookup lookup = LookupEntry(*list, list->key(s));
      ASSERT_TRUE(lookup.found) << "slot " << s;
      ASSERT_EQ(lookup.slot, s);
    }
    const AddResult added = AddEntry(*list, MakeEntryKey("NEW1ABC"));
    EXPECT_TRUE(added == AddResult::kStored || added == AddResult::kDupe ||
                list->EntryCount() == kMaxEntries);
  }
}

}  // namespace
}  // namespace tarnveld
