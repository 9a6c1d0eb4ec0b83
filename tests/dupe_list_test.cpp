// The dupe list's tables, EntryKey and the key order.

#include "dupelist/dupe_list.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dupelist/damage.hpp"
#include "dupelist/list_format.hpp"

namespace tarnveld {
namespace {

TEST(InitializeList, BuildsTheEmptyListWithItsFullFreeChain) {
  auto list = std::make_unique<DupeList>();
  list->Initialize();
  EXPECT_EQ(list->root(), 0);
  EXPECT_EQ(list->next_free(), 1);
  EXPECT_EQ(list->EntryCount(), 0);
  EXPECT_EQ(list->key(1), MakeEntryKey("- 2"));
  EXPECT_EQ(list->key(8), MakeEntryKey("- 9"));
  EXPECT_EQ(list->key(9), MakeEntryKey("- 10"));
  EXPECT_EQ(list->key(999), MakeEntryKey("- 1000"));
  EXPECT_EQ(list->key(1500), MakeEntryKey("- 1501"));
  for (int s = 1; s <= kListCapacity; ++s) {
    ASSERT_EQ(list->left(s), 0);
    ASSERT_EQ(list->right(s), 0);
  }
  EXPECT_TRUE(FindDamage(*list).empty());
}

TEST(EntryKey, IsTheEntryPaddedOrCutToTwenty) {
  const struct {
    const char* entry;
    const char* key;
  } cases[] = {
      {"QX7ZRK-80-CW", "QX7ZRK-80-CW        "},
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST"},
      {"ABCDEFGHIJKLMNOPQRSTUV", "ABCDEFGHIJKLMNOPQRST"},
      {"", "                    "},
      {" A", " A                  "},
      {"\x1b", "\x1b                   "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(MakeEntryKey(c.entry).view(), c.key);
  }
  EXPECT_EQ(MakeEntryKey("W1AW"), MakeEntryKey("W1AW   "));
  EXPECT_NE(MakeEntryKey("W1AW"), MakeEntryKey(" W1AW"));
}

TEST(KeyOrder, ComparesUnsignedBytesFirstDifferenceDeciding) {
  const struct {
    const char* a;
    const char* b;
  } ascending[] = {
      {" ", "0"},  {"9", "A"},    {"Z", "a"},       {"A", "a"},    {"AB", "AC"},
      {"A", "AB"}, {"z", "\x80"}, {"\x7f", "\xff"}, {"\x1b", " "},
  };
  for (const auto& c : ascending) {
    SCOPED_TRACE(std::string(c.a) + " < " + c.b);
    EXPECT_LT(CompareKeys(SlotKey(c.a), SlotKey(c.b)), 0);
    EXPECT_GT(CompareKeys(SlotKey(c.b), SlotKey(c.a)), 0);
  }
  EXPECT_EQ(CompareKeys(SlotKey("SAME"), SlotKey("SAME")), 0);
}

TEST(SlotKey, TrimmedLeavesOffTrailingBlanksOnly) {
  EXPECT_EQ(MakeEntryKey("W1AW").trimmed(), "W1AW");
  EXPECT_EQ(MakeEntryKey(" A B ").trimmed(), " A B");
  EXPECT_EQ(MakeEntryKey("").trimmed(), "");
  EXPECT_EQ(SlotKey("\x1b").trimmed(), "\x1b");
}

// A free slot's key is the same after Initialize as after a load, so that
// two lists' keys compare equal wherever each list came from.
TEST(InitializeList, FreeSlotsHoldTheKeysALoadedListHolds) {
  auto made = std::make_unique<DupeList>();
  made->Initialize();
  auto image = std::make_unique<list_format::Image>();
  list_format::Encode(*made, *image);
  auto loaded = std::make_unique<DupeList>();
  list_format::Decode(image->data(), image->size(), *loaded);
  for (int s = 1; s <= kListCapacity; ++s) {
    ASSERT_EQ(made->key(s), loaded->key(s)) << "slot " << s;
    ASSERT_EQ(made->key(s).size(), kKeyLength) << "slot " << s;
  }
}

TEST(FreeChainText, ReadsWithOrWithoutPaddingAndRefusesOtherForms) {
  const struct {
    const char* text;
    bool is_free_chain;
    int names;
  } cases[] = {
      {"- 2", true, 2},       {"- 1501", true, 1501}, {"- 2                 ", true, 2},
      {"-A", false, 0},       {"- ", false, 0},       {"- 2 3", false, 0},
      {"-  2", false, 0},     {"- 02", false, 0},     {"+ 2", false, 0},
      {"- 999999", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int names = 0;
    EXPECT_EQ(ParseFreeChainText(SlotKey(c.text), &names), c.is_free_chain);
    if (c.is_free_chain) {
      EXPECT_EQ(names, c.names);
    }
  }
}

// With no tree to vouch for a slot (RootSlot 0): below a NextFreeSlot in
// 1-1501 a slot holds an entry by its place unless it is still exactly free;
// at or above it never; with NextFreeSlot outside 1-1501, by its form.
TEST(SlotsHoldingEntries, WithoutATreeJudgeByPlaceBelowNextFreeSlotAndByFormElsewhere) {
  auto list = std::make_unique<DupeList>();
  list->Initialize();
  list->set_key(1, MakeEntryKey("W1AW"));
  list->set_key(2, MakeEntryKey("- 5"));  // an operator's entry of free-chain form
  list->set_key(5, MakeEntryKey("- 7"));  // the same, where a free slot would name 6
  list->set_key(3, SlotKey(std::string(20, '\0')));
  list->set_next_free(4);
  list->set_key(9, SlotKey("- 3"));          // a broken free chain above the entries
  list->set_key(10, MakeEntryKey("K1ABC"));  // an entry above them, after damage
  const struct {
    int next_free;
    std::vector<int> holding;
  } cases[] = {{4, {1, 2}}, {0, {1, 10}}, {9999, {1, 10}}, {1501, {1, 2, 5, 9, 10}}};
  for (const auto& c : cases) {
    SCOPED_TRACE("NextFreeSlot " + std::to_string(c.next_free));
    list->set_next_free(c.next_free);
    EXPECT_EQ(SlotsHoldingEntries(*list), c.holding);
  }
}

TEST(FindDamage, ReportsARunOfBrokenFreeSlotsAsOneLine) {
  auto list = std::make_unique<DupeList>();
  list->Initialize();
  list->set_key(1, MakeEntryKey("W1AW"));
  list->set_next_free(2);
  list->set_root(1);
  for (int s = 4; s <= kListCapacity; ++s) list->set_key(s, SlotKey(std::string(20, '\0')));
  list->set_left(7, 3);
  EXPECT_EQ(FindDamage(*list),
            (std::vector<std::string>{"free slots 4 to 1500 do not name the next slot",
                                      "free slot 7 has links"}));
}

// Whole keys are compared a word at a time: the same order as byte by byte,
// bytes from 128 up included, whichever byte differs.
TEST(CompareKeys, WholeKeysOrderAsTheirBytesDo) {
  std::mt19937 random(1225);
  const auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (int round = 0; round < 20000; ++round) {
    std::string a(20, ' ');
    for (char& c : a) c = static_cast<char>(random() % 256);
    std::string b = a;
    const std::size_t at = random() % 20;
    b[at] = static_cast<char>(random() % 256);
    if (random() % 4 == 0) b = a;
    const int expected = sign(std::memcmp(a.data(), b.data(), 20));
    ASSERT_EQ(sign(CompareKeys(SlotKey(a), SlotKey(b))), expected) << "byte " << at;
    ASSERT_EQ(sign(CompareKeys(SlotKey(b), SlotKey(a))), -expected) << "byte " << at;
  }
}

}  // namespace
}  // namespace tarnveld
