// Lookup and insertion, checked against the tables themselves.

#include "dupelist/lookup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dupelist/damage.hpp"
#include "dupelist/dupe_list.hpp"

namespace tarnveld {
namespace {

// Drives the list through its public calls and then reads the raw tables back, slot by slot, so a
// test can tell a right answer from a right answer stored in the wrong place. Every test starts
// from a freshly initialized list, adds entries as padded keys, and compares links, the next free
// slot or lookup results. Small hand-traced trees come first, then a completely full list and
// deliberately broken links. The last tests compare the finger insertion and the prefix search
// with simpler ways to the same result, over pseudo-random lists whose fixed seeds make a failure
// repeatable.
std::unique_ptr<DupeList> FreshList() {
  auto list = std::make_unique<DupeList>();
  list->Initialize();
  return list;
}

AddResult Add(DupeList& list, std::string_view entry) {
  return AddEntry(list, MakeEntryKey(entry));
}

// Zero padding makes key order equal number order below 100000: K00009 sorts before K00010. Adding
// rising numbers therefore builds a pure right chain.
std::string Numbered(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "K%05d", n);
  return text;
}

// A link of 0 means no child on that side.
struct SlotLinks {
  int slot, left, right;
};

// The cases fill this by position, so the field order matters. `results` pairs with `entries` by
// index and must be as long; `links` may name just some of the slots.
struct InsertCase {
  const char* name;
  std::vector<std::string> entries;
  std::vector<AddResult> results;
  std::vector<SlotLinks> links;
  int next_free;
};

TEST(AddEntry, BuildsTheTreeInSlotOrder) {
  using R = AddResult;
  // Stored entries take slots in order of arrival and dupes take none, so the links can be worked
  // out by hand. In the last case "- 5" goes left of "-A" because a blank sorts below 'A'. "+"
  // sorts below '-', so it passes slot 1 and slot 2 on the left and becomes slot 4, the left child
  // of slot 2.
  const std::vector<InsertCase> cases = {
      {"second, first, third",
       {"M", "A", "Z"},
       {R::kStored, R::kStored, R::kStored},
       {{1, 2, 3}, {2, 0, 0}, {3, 0, 0}},
       4},
      {"ascending makes a right chain",
       {"A", "B", "C", "D"},
       {R::kStored, R::kStored, R::kStored, R::kStored},
       {{1, 0, 2}, {2, 0, 3}, {3, 0, 4}, {4, 0, 0}},
       5},
      {"descending makes a left chain",
       {"D", "C", "B"},
       {R::kStored, R::kStored, R::kStored},
       {{1, 2, 0}, {2, 3, 0}, {3, 0, 0}},
       4},
      {"trailing blanks make a dupe",
       {"QX7ZRK-80-CW", "QX7ZRK-80-CW   "},
       {R::kStored, R::kDupe},
       {{1, 0, 0}},
       2},
      {"a leading blank does not",
       {"QX7ZRK", " QX7ZRK"},
       {R::kStored, R::kStored},
       {{1, 2, 0}, {2, 0, 0}},
       3},
      {"small and capital letters differ",
       {"w1aw", "W1AW"},
       {R::kStored, R::kStored},
       {{1, 2, 0}},
       3},
      {"the empty entry and its repeat", {"", ""}, {R::kStored, R::kDupe}, {{1, 0, 0}}, 2},
      {"the ESC entry and its repeat",
       {"\x1b", "A", "\x1b"},
       {R::kStored, R::kStored, R::kDupe},
       {{1, 0, 2}, {2, 0, 0}},
       3},
      {"entries beginning with the free marker stay findable",
       {"-A", "-A", "- 5", "B", "+", "B", "- 5"},
       {R::kStored, R::kDupe, R::kStored, R::kStored, R::kStored, R::kDupe, R::kDupe},
       {{1, 2, 3}, {2, 4, 0}, {3, 0, 0}, {4, 0, 0}},
       5},
  };
  for (const InsertCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = FreshList();
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(Add(*list, c.entries[i]), c.results[i]) << "entry " << i;
    }
    for (const SlotLinks& s : c.links) {
      SCOPED_TRACE("slot " + std::to_string(s.slot));
      EXPECT_EQ(list->left(s.slot), s.left);
      EXPECT_EQ(list->right(s.slot), s.right);
    }
    // The first entry stays the root whatever follows, since the tree is never rebalanced.
    EXPECT_EQ(list->root(), 1);
    EXPECT_EQ(list->next_free(), c.next_free);
    EXPECT_TRUE(FindDamage(*list).empty());
  }
}

TEST(AddEntry, TheFirstEntryTakesSlotOneAsTheRoot) {
  auto list = FreshList();
  ASSERT_EQ(Add(*list, "QX7ZRK-80-CW"), AddResult::kStored);
  EXPECT_EQ(list->root(), 1);
  EXPECT_EQ(list->next_free(), 2);
  EXPECT_EQ(list->key(1), MakeEntryKey("QX7ZRK-80-CW"));
  // Keys are padded with blanks to 20 bytes: 12 characters of text and 8 blanks here.
  EXPECT_EQ(list->key(1).view(), "QX7ZRK-80-CW        ");
  EXPECT_EQ(list->left(1), 0);
  EXPECT_EQ(list->right(1), 0);
  // A free slot holds "- " and the number of the slot after it, so slot 2 reads "- 3".
  EXPECT_EQ(list->key(2), MakeEntryKey("- 3"));
}

TEST(AddEntry, AFreeMarkerEntryAsTheRootKeepsEverythingBelowItFindable) {
  auto list = FreshList();
  // These texts look like free markers or sort close to them. "-" and "- 2" go left of the root
  // "-A", while "K1", "A" and "0" go right, so both sides of the root are searched.
  const std::vector<std::string> entries = {"-A", "K1", "-", "- 2", "A", "0"};
  for (const auto& e : entries) ASSERT_EQ(Add(*list, e), AddResult::kStored) << e;
  for (const auto& e : entries) {
    const Lookup found = LookupEntry(*list, MakeEntryKey(e));
    EXPECT_TRUE(found.found) << e;
  }
  EXPECT_TRUE(FindDamage(*list).empty());
}

class FullList : public ::testing::Test {
 protected:
  void SetUp() override {
    list_ = FreshList();
    // Rising numbers put entry n in slot n and give the deepest tree possible. Each test gets its
    // own full list, so one test's refusals do not reach another.
    for (int n = 1; n <= kMaxEntries; ++n) ASSERT_EQ(Add(*list_, Numbered(n)), AddResult::kStored);
  }
  std::unique_ptr<DupeList> list_;
};

TEST_F(FullList, HoldsAChain1499DeepAndKeepsSlot1500Free) {
  EXPECT_EQ(list_->next_free(), 1500);
  for (int s = 1; s < kMaxEntries; ++s) ASSERT_EQ(list_->right(s), s + 1);
  EXPECT_EQ(list_->key(1500), MakeEntryKey("- 1501"));
  // The last entry sits at the bottom of the chain, so any bound on the length of a walk must
  // still allow one step for every entry.
  EXPECT_TRUE(LookupEntry(*list_, MakeEntryKey(Numbered(kMaxEntries))).found);
}

TEST_F(FullList, RefusesTheNextEntryAndStaysFull) {
  EXPECT_EQ(Add(*list_, "NEW"), AddResult::kFull);
  // The refusal itself moves the next free slot from 1500 to kNoRoom, while slot 1500 keeps its
  // free marker and its empty links.
  EXPECT_EQ(list_->next_free(), kNoRoom);
  EXPECT_EQ(list_->key(1500), MakeEntryKey("- 1501"));
  EXPECT_EQ(list_->left(1500), 0);
  EXPECT_EQ(list_->right(1500), 0);
  EXPECT_TRUE(FindDamage(*list_).empty());
  // A second refusal changes nothing; stored entries are still dupes.
  EXPECT_EQ(Add(*list_, "NEWER"), AddResult::kFull);
  EXPECT_EQ(list_->next_free(), kNoRoom);
  // The dupe answer has to win over the full one, so the lookup must run even when there is no
  // room.
  EXPECT_EQ(Add(*list_, Numbered(700)), AddResult::kDupe);
  EXPECT_FALSE(LookupEntry(*list_, MakeEntryKey("NEW")).found);
}

TEST(LookupEntry, ABadLinkEndsTheWalkInsteadOfLeavingTheTables) {
  struct BadLink {
    const char* name;
    int link;
  };
  for (const BadLink& bad :
       {BadLink{"outside the tables", 5000}, BadLink{"negative", -3}, BadLink{"back to itself", 2},
        BadLink{"back up the tree", 1}, BadLink{"to a free slot", 9}}) {
    SCOPED_TRACE(bad.name);
    auto list = FreshList();
    ASSERT_EQ(Add(*list, "B"), AddResult::kStored);
    ASSERT_EQ(Add(*list, "C"), AddResult::kStored);
    // "B" is slot 1 and "C" its right child in slot 2. The next free slot is 3, so no link out of
    // slot 2 can be valid yet: 2 and 1 do not lead to a later slot, and 9 is not in use.
    list->set_right(2, bad.link);
    const Lookup lookup = LookupEntry(*list, MakeEntryKey("D"));
    EXPECT_FALSE(lookup.found);
    EXPECT_EQ(lookup.parent, 2);
    EXPECT_TRUE(lookup.go_right);
    // The entry then takes the bad link's place, which mends it.
    EXPECT_EQ(Add(*list, "D"), AddResult::kStored);
    EXPECT_EQ(list->right(2), 3);
    EXPECT_TRUE(LookupEntry(*list, MakeEntryKey("D")).found);
  }
}

// A walk started at the finger leaves the tables exactly as one from the
// root: entries in order, reversed, random, with repeats, up to a full list.
TEST(AddEntryWithFinger, LeavesTheListExactlyAsTheOrdinaryInsertion) {
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> entries;
    // Every tenth round offers more entries than the list can hold. In rounds 0, 20 and 40 they
    // are all different, so the last ones are refused and the two insertions must also agree on a
    // full list.
    const int count = round % 10 == 0 ? kListCapacity + 5 : static_cast<int>(random() % 300);
    for (int n = 0; n < count; ++n) {
      switch (round % 4) {
        case 0:
          entries.push_back(Numbered(n));
          break;
        case 1:
          entries.push_back(Numbered(count - n));
          break;
        case 2:
          // Just 500 values are possible, so the long rounds are certain to contain repeats.
          entries.push_back(Numbered(static_cast<int>(random() % 500)));
          break;
        default:  // runs in order from random starting points
          entries.push_back(Numbered(static_cast<int>(random() % 40) * 10 + n % 10));
      }
    }
    auto plain = FreshList();
    auto fingered = FreshList();
    // One finger lasts the whole round, so it carries over from each insertion to the next,
    // including after dupes and refusals.
    Finger finger;
    for (const std::string& entry : entries) {
      const SlotKey key = MakeEntryKey(entry);
      ASSERT_EQ(AddEntry(*fingered, key, finger), AddEntry(*plain, key)) << entry;
    }
    ASSERT_EQ(fingered->root(), plain->root());
    ASSERT_EQ(fingered->next_free(), plain->next_free());
    // Free slots are compared too, which catches a stray write beyond the stored entries.
    for (int s = 1; s <= kListCapacity; ++s) {
      ASSERT_EQ(fingered->key(s), plain->key(s)) << "slot " << s;
      ASSERT_EQ(fingered->left(s), plain->left(s)) << "slot " << s;
      ASSERT_EQ(fingered->right(s), plain->right(s)) << "slot " << s;
    }
  }
}

// The prefix walk against a plain filter of every entry, over random lists
// (degenerate chains among them) and random beginnings, with the limit both
// reached and not.
TEST(MatchPrefix, FindsWhatAFilterOfEveryEntryFindsInKeyOrder) {
  std::mt19937 random(20261225);
  // Blank and '-' are included because padding and free markers use them, so prefixes can run into
  // both.
  const std::string alphabet = " -/0123AQZaz";
  const auto random_text = [&](std::size_t max_length) {
    std::string text(random() % (max_length + 1), ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    return text;
  };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto list = FreshList();
    std::vector<std::string> typed;
    // Every twentieth round is also an ascending one, so it fills the list to kMaxEntries as a
    // single right chain.
    const int entries = static_cast<int>(random() % 60) + (round % 20 == 0 ? kMaxEntries : 0);
    for (int n = 0; n < entries && list->EntryCount() < kMaxEntries; ++n) {
      // Every fifth list is typed in ascending order: a chain as deep as it is long.
      typed.push_back(round % 5 == 0 ? Numbered(n) : random_text(6));
      Add(*list, typed.back());
    }
    for (int probe = 0; probe < 20; ++probe) {
      std::string prefix = random_text(4);
      // Random text would seldom match the numbered entries. "K0" matches all of them, and one
      // more character narrows that or rules them all out.
      if (round % 5 == 0 && probe % 2 == 0) prefix = "K0" + random_text(1);
      if (probe % 4 == 3 && list->EntryCount() > 0) {
        // The beginning of an entry, of any length up to the whole key,
        // its last byte sometimes changed.
        const int s = 1 + static_cast<int>(random() % list->EntryCount());
        // Lengths run from 0 to 20. The empty prefix matches every entry, and a long one reaches
        // into the padding blanks.
        prefix = std::string(list->key(s).view().substr(0, random() % 21));
        if (!prefix.empty() && random() % 2 == 0)
          prefix.back() = alphabet[random() % alphabet.size()];
      }
      std::vector<std::string> expected;
      for (int s = 1; s <= list->EntryCount(); ++s) {
        if (list->key(s).view().substr(0, prefix.size()) == prefix) {
          expected.emplace_back(list->key(s).view());
        }
      }
      std::sort(expected.begin(), expected.end());
      // A limit of 3 is often exceeded, while 2000 is more than a list can hold and never cuts the
      // result.
      const std::size_t limit = probe % 3 == 0 ? 3 : 2000;
      const PrefixMatches matches = MatchPrefix(*list, prefix, limit);
      // The count covers all matches, even those beyond the limit, so it is checked before
      // `expected` is cut down.
      EXPECT_EQ(matches.count, static_cast<int>(expected.size())) << "'" << prefix << "'";
      std::vector<std::string> got;
      for (const int s : matches.slots) got.emplace_back(list->key(s).view());
      // Cutting after the sort keeps the lowest keys, so the slots returned must be the first ones
      // in key order. The min stops resize from adding empty strings.
      expected.resize(std::min(expected.size(), limit));
      EXPECT_EQ(got, expected) << "'" << prefix << "'";
    }
  }
}

// Links that all go up the list can still reach a slot twice: here every
// slot links to the next one on both sides. The walk enters no more slots
// than there are entries, so it ends at once and counts each match once (a
// walk of both sides at every slot would take 2^n steps).
TEST(MatchPrefix, ASlotLinkedFromBothSidesIsWalkedOnce) {
  auto list = FreshList();
  constexpr int kEntries = 12;
  for (int n = 0; n < kEntries; ++n) Add(*list, Numbered(n));
  // The ascending entries already link each slot to the next on the right; this adds the same link
  // on the left, for slots 1 to 11.
  for (int s = 1; s < kEntries; ++s) list->set_left(s, s + 1);
  const PrefixMatches matches = MatchPrefix(*list, "K0", 2000);
  EXPECT_EQ(matches.count, kEntries);
  std::vector<int> slots = matches.slots;
  std::sort(slots.begin(), slots.end());
  // unique finds only neighbouring repeats, hence the sort; it returns the end when no slot occurs
  // twice.
  EXPECT_EQ(std::unique(slots.begin(), slots.end()), slots.end());
}

}  // namespace
}  // namespace tarnveld
