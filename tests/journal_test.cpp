// The journal: its bytes, what a start does with every state it can find on
// the disk, and what the run writes, rolls back and removes.

#include "dupelist/journal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dupelist/damage.hpp"
#include "dupelist/journal_format.hpp"
#include "dupelist/list_format.hpp"
#include "dupelist/lookup.hpp"
#include "support/faulty_file_system.hpp"
#include "support/journal_bytes.hpp"
#include "support/list_file_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tarnveld {
namespace {

namespace jf = journal_format;
using Bytes = std::vector<std::uint8_t>;
using testing::Describe;
using testing::JournalOf;
using testing::ListOf;

// A fingerprint whose bytes all differ, so a wrong byte order shows up: its lowest byte, 0xF0,
// must come first in the header. Journals that belong to another list use 99 in these tests.
constexpr std::uint64_t kThisList = 0x1234'5678'9ABC'DEF0ull;

// Turns padded keys back into plain texts, so that the tests can compare them with short literals.
std::vector<std::string> Texts(const std::vector<SlotKey>& keys) {
  std::vector<std::string> texts;
  for (const SlotKey& key : keys) {
    std::string text(key.view());
    // Only the padding at the end goes; spaces inside a key stay. For a key of nothing but spaces
    // the search gives npos, and npos + 1 wraps to 0, so the whole text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    texts.push_back(text);
  }
  return texts;
}

TEST(JournalFormat, RecordsAreFixedBytesThatSurviveOnlyUnchanged) {
  // 0xCBF43926 is the well-known check value of the common CRC-32 for the nine digits. It ties the
  // checksum to the standard one, so a change of polynomial or bit order, which would make
  // journals already on a disk unreadable, fails here.
  EXPECT_EQ(jf::Crc32(reinterpret_cast<const std::uint8_t*>("123456789"), 9), 0xCBF43926u);
  const jf::Record header = jf::EncodeHeader(kThisList);
  EXPECT_EQ(std::string(header.begin(), header.begin() + 12), "TARNVELD JNL");
  EXPECT_EQ(header[16], 0xF0);  // the fingerprint, low byte first
  EXPECT_EQ(jf::DecodeHeader(header.data()), kThisList);
  const jf::Record entry = jf::EncodeEntry(7, MakeEntryKey("QX7ZRK-80-CW"));
  EXPECT_EQ(std::string(entry.begin(), entry.begin() + 20), "QX7ZRK-80-CW        ");
  EXPECT_EQ(entry[20], 7);
  EXPECT_EQ(entry[24], 'E');
  ASSERT_TRUE(jf::DecodeEntry(entry.data(), 7).has_value());
  EXPECT_EQ(jf::DecodeEntry(entry.data(), 7)->view(), MakeEntryKey("QX7ZRK-80-CW").view());
  // The caller passes the number it expects, and the decoder compares it with the one in the
  // record. Bytes that are sound in themselves are still turned down when asked for as another
  // number.
  EXPECT_FALSE(jf::DecodeEntry(entry.data(), 8).has_value()) << "a record out of its place";
  EXPECT_FALSE(jf::DecodeHeader(entry.data()).has_value());
  EXPECT_FALSE(jf::DecodeEntry(header.data(), 0).has_value());
  // One bit is flipped in each byte in turn, so no byte of a record, padding and checksum
  // included, may lie outside what the decoder checks.
  for (std::size_t i = 0; i < jf::kRecordSize; ++i) {
    jf::Record flipped = entry;
    flipped[i] ^= 0x01;
    EXPECT_FALSE(jf::DecodeEntry(flipped.data(), 7).has_value()) << "byte " << i;
  }
  // A list file that exists with no bytes must not look like one that is missing, or a journal
  // begun for the one would match the other.
  EXPECT_NE(list_format::Fingerprint(nullptr, 0), list_format::kMissingListFingerprint);
}

// A header, then entries with the numbers given.
Bytes Numbered(const std::vector<std::pair<std::uint32_t, std::string>>& records) {
  // Starts from a header alone, 32 bytes, and adds one record for each pair. The numbers are taken
  // as given, so gaps, repeats and a wrong order can be built out of records whose checksums are
  // right.
  Bytes bytes = JournalOf(kThisList, {});
  for (const auto& [number, text] : records) {
    std::string key = text;
    // Pads by hand instead of calling MakeEntryKey, so that a text with a zero byte in it reaches
    // the record as it is.
    key.resize(kKeyLength, ' ');
    const jf::Record record = jf::EncodeEntry(number, SlotKey(key));
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  return bytes;
}

// Takes the first journal by value and grows that copy. The second one's header then stands on a
// record boundary, just where an entry is expected, and its entries start again at number 1.
Bytes Joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(ParseJournal, FindsTheSoundRecordsAndWhereTheDamageStarts) {
  const Bytes sound = JournalOf(kThisList, {"A", "B", "C", "D"});
  // Each change is made to a fresh copy, so the cases can't affect one another and `sound` stays
  // whole for the case that uses it directly.
  const auto with = [&](std::function<void(Bytes&)> change) {
    Bytes b = sound;
    change(b);
    return b;
  };
  const struct {
    const char* name;
    Bytes bytes;
    JournalContents::Kind kind;
    // The sound entries in file order, those after the damage included. With B spoilt in A B C D,
    // the result is A, C, D: reading goes on at the next record boundary.
    std::vector<std::string> entries;
    // Counts the records from the start that are both sound and in their place. It can stop short
    // with nothing damaged: the order 1 3 2 4 gives 1, because number 3 stands where 2 belongs,
    // and 2 swapped with 1 gives 0.
    int before_damage;
    // Counts places that hold no sound entry, a partial record at the end included. Five records
    // take 160 bytes; cutting 5 leaves 155, which is the header, three whole entries and 27 bytes
    // over, so 3 are sound and 1 is damaged. A second header counts as one too.
    int damaged;
  } cases[] = {
      {"empty", {}, JournalContents::Kind::kEmpty, {}, 0, 0},
      {"shorter than a header", Bytes(10, 'x'), JournalContents::Kind::kNotAJournal, {}, 0, 0},
      {"garbage", Bytes(200, 'x'), JournalContents::Kind::kNotAJournal, {}, 0, 0},
      {"a damaged header: its sound records are still counted",
       with([](Bytes& b) { b[17] ^= 1; }),
       JournalContents::Kind::kNotAJournal,
       {"A", "B", "C", "D"},
       0,
       0},
      {"a header alone", JournalOf(kThisList, {}), JournalContents::Kind::kJournal, {}, 0, 0},
      {"sound", sound, JournalContents::Kind::kJournal, {"A", "B", "C", "D"}, 4, 0},
      {"cut short in the last record",
       with([](Bytes& b) { b.resize(b.size() - 5); }),
       JournalContents::Kind::kJournal,
       {"A", "B", "C"},
       3,
       1},
      {"a damaged last record",
       with([](Bytes& b) { b[4 * 32 + 3] ^= 0x40; }),
       JournalContents::Kind::kJournal,
       {"A", "B", "C"},
       3,
       1},
      {"a damaged record in the middle",
       with([](Bytes& b) { b[2 * 32] = 'Z'; }),
       JournalContents::Kind::kJournal,
       {"A", "C", "D"},
       1,
       1},
      {"two records swapped: both are read, in file order",
       with([](Bytes& b) { std::swap_ranges(b.begin() + 32, b.begin() + 64, b.begin() + 64); }),
       JournalContents::Kind::kJournal,
       {"B", "A", "C", "D"},
       0,
       0},
      {"records in the order 1 3 2 4",
       Numbered({{1, "A"}, {3, "C"}, {2, "B"}, {4, "D"}}),
       JournalContents::Kind::kJournal,
       {"A", "C", "B", "D"},
       1,
       0},
      {"a record repeated: 1 2 2 3 4",
       Numbered({{1, "A"}, {2, "B"}, {2, "B"}, {3, "C"}, {4, "D"}}),
       JournalContents::Kind::kJournal,
       {"A", "B", "B", "C", "D"},
       2,
       0},
      {"a record missing: 1 2 4 5",
       Numbered({{1, "A"}, {2, "B"}, {4, "D"}, {5, "E"}}),
       JournalContents::Kind::kJournal,
       {"A", "B", "D", "E"},
       2,
       0},
      {"two journals joined: the second header is not an entry",
       Joined(JournalOf(kThisList, {"A", "B"}), JournalOf(kThisList, {"C", "D"})),
       JournalContents::Kind::kJournal,
       {"A", "B", "C", "D"},
       2,
       1},
      {"a key no editor makes is left out",
       Numbered({{1, "A"}, {2, std::string("AB\0CD", 5)}, {3, "C"}}),
       JournalContents::Kind::kJournal,
       {"A", "C"},
       1,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const JournalContents contents = ParseJournal(c.bytes);
    EXPECT_EQ(contents.kind, c.kind);
    EXPECT_EQ(Texts(contents.entries), c.entries);
    EXPECT_EQ(contents.before_damage, c.before_damage);
    EXPECT_EQ(contents.damaged_records, c.damaged);
    // The expected count comes from the case's name: 1 if it contains "no editor", otherwise 0.
    // Renaming that case changes what is checked here.
    EXPECT_EQ(contents.refused_keys, std::string(c.name).find("no editor") != std::string::npos);
    if (c.kind == JournalContents::Kind::kJournal) {
      EXPECT_EQ(contents.fingerprint, kThisList);
      // The header and the records in place before the first trouble, in bytes. For the order 1 3
      // 2 4 that is 32 * (1 + 1) = 64, although all four entries are read.
      EXPECT_EQ(contents.sound_size, static_cast<off_t>(32 * (1 + c.before_damage)));
    }
  }
}

// Gives each test a directory of its own and the real file system. One directory serves a whole
// test, so a test that loops over cases has to empty it between them.
class JournalTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.File(kJournalFileName); }
  void Put(const Bytes& bytes) const { dir_.Write(kJournalFileName, bytes); }
  Bytes Get() const { return dir_.Read(kJournalFileName); }
  // Does what a program start does: builds the journal and replays it into the list before handing
  // it back. The outcome goes through `start`, so that the caller can keep the journal and append
  // to it.
  std::unique_ptr<Journal> Start(DupeList& list, JournalStart* start,
                                 std::uint64_t fingerprint = kThisList) {
    auto journal = std::make_unique<Journal>(fs_, dir_.path(), fingerprint);
    *start = journal->Recover(list);
    return journal;
  }
  // Reads the file anew instead of asking the Journal, so it shows what a later start would find.
  std::vector<std::string> OnDisk() const { return Texts(ParseJournal(Get()).entries); }

  testing::TempDir dir_;
  PosixFileSystem fs_;
};

TEST_F(JournalTest, EveryStateAtTheStartIsRecoveredKeptOrSetAsideAsItShould) {
  const Bytes sound = JournalOf(kThisList, {"A", "B", "C"});
  Bytes cut = sound;
  // Four records make 128 bytes; 121 are left, so C is incomplete while A and B can still be
  // replayed.
  cut.resize(cut.size() - 7);
  Bytes middle = JournalOf(kThisList, {"A", "B", "C", "D"});
  // Hits the second byte of B's key, which is a padding space: 0x20 ^ 0x20 gives a zero byte. The
  // letter is intact, so only a check over the whole record notices.
  middle[2 * 32 + 1] ^= 0x20;
  Bytes bad_header = sound;
  // Spoils the header's opening text and leaves the three entries sound. Without a readable header
  // nothing says which list they belong to, so none is replayed, yet they are counted as set
  // aside.
  bad_header[3] = 'x';
  const struct {
    const char* name;
    std::optional<Bytes> journal;  // none: no file
    std::vector<std::string> list_before;
    int recovered;
    std::vector<std::string> list_after;  // in slot order
    // The comparison is of whole vectors, so both the names and their order count. Both names
    // together mean a copy was set aside and the journal kept; the second alone means the file
    // itself was moved.
    std::vector<std::string> names_after;
  } cases[] = {
      {"none", std::nullopt, {"X"}, 0, {"X"}, {}},
      {"sound and matching", sound, {"X"}, 3, {"X", "A", "B", "C"}, {kJournalFileName}},
      {"entries the list holds already are skipped",
       sound,
       {"B"},
       2,
       {"B", "A", "C"},
       {kJournalFileName}},
      {"cut short in the middle of a record", cut, {}, 2, {"A", "B"}, {kJournalFileName}},
      {"a damaged record in the middle: copied aside before it is cut off",
       middle,
       {},
       3,
       {"A", "C", "D"},
       {kJournalFileName, kBadJournalFileName}},
      {"a damaged header", bad_header, {"X"}, 0, {"X"}, {kBadJournalFileName}},
      {"garbage", Bytes(1000, 0xAB), {"X"}, 0, {"X"}, {kBadJournalFileName}},
      {"empty", {}, {"X"}, 0, {"X"}, {}},
      {"another list's, all of it in this one",
       JournalOf(99, {"A", "B"}),
       {"B", "A"},
       0,
       {"B", "A"},
       {}},
      {"another list's, with entries this one lacks",
       JournalOf(99, {"A", "B"}),
       {"A"},
       0,
       {"A"},
       {kBadJournalFileName}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's directory lasts for the whole test, and a file left by the case before would
    // be taken for this case's journal.
    for (const std::string& name : dir_.Names()) std::remove(dir_.File(name).c_str());
    if (c.journal) Put(*c.journal);
    // Has to be read before Start, which may move or remove the file.
    const Bytes before = Get();
    // True only where the bad file is all that remains. The damaged middle record, where a journal
    // stays beside the copy, isn't covered by the checks under this flag.
    const bool set_aside = c.names_after == std::vector<std::string>{kBadJournalFileName};
    auto list = ListOf(c.list_before);
    JournalStart start;
    auto journal = Start(*list, &start);
    ASSERT_EQ(Describe(start.failure), "ok");
    EXPECT_EQ(start.recovered, c.recovered);
    ASSERT_EQ(list->EntryCount(), static_cast<int>(c.list_after.size()));
    for (std::size_t i = 0; i < c.list_after.size(); ++i) {
      // Slots are numbered from 1, vector elements from 0. The entries the list had come first,
      // then the replayed ones in file order.
      EXPECT_EQ(list->key(static_cast<int>(i) + 1).view(), MakeEntryKey(c.list_after[i]).view());
    }
    EXPECT_EQ(dir_.Names(), c.names_after);
    // This holds for the journal cut short as well: its 121 bytes, partial record included, are
    // still there after the start. Repairing the tail is left to the next append.
    if (c.names_after == std::vector<std::string>{kJournalFileName}) {
      EXPECT_EQ(Get(), before) << "a start changes nothing in a journal it replays";
    }
    if (set_aside) {
      EXPECT_EQ(dir_.Read(kBadJournalFileName), before) << "set aside whole";
      EXPECT_EQ(start.set_aside, dir_.File(kBadJournalFileName));
      // Entries are counted although they weren't replayed: 3 behind the damaged header, 2 in the
      // journal with fingerprint 99. The count tells the user how much the set-aside file still
      // holds.
      EXPECT_EQ(start.set_aside_entries, ParseJournal(before).entries.size());
    }
  }
}

// Whatever the order or numbers of the sound records, every one is
// replayed, and the next store keeps them all; what a rewrite would not
// carry over (damaged records, a second header, keys no editor makes) is
// copied aside first, so nothing readable on the disk is destroyed.
TEST_F(JournalTest, NothingSoundIsThrownAwayByTheNextStore) {
  Bytes damaged = JournalOf(kThisList, {"A", "B", "C"});
  damaged[2 * 32 + 4] ^= 0x10;  // B
  const struct {
    const char* name;
    Bytes journal;
    std::vector<std::string> replayed;  // in slot order
    int refused;
    bool copied_aside;
  } cases[] = {
      {"1 3 2 4",
       Numbered({{1, "A"}, {3, "C"}, {2, "B"}, {4, "D"}}),
       {"A", "C", "B", "D"},
       0,
       false},
      {"1 2 2 3 4",
       Numbered({{1, "A"}, {2, "B"}, {2, "B"}, {3, "C"}, {4, "D"}}),
       {"A", "B", "C", "D"},
       0,
       false},
      {"1 2 4 5",
       Numbered({{1, "A"}, {2, "B"}, {4, "D"}, {5, "E"}}),
       {"A", "B", "D", "E"},
       0,
       false},
      {"two journals joined",
       Joined(JournalOf(kThisList, {"A", "B"}), JournalOf(kThisList, {"C", "D"})),
       {"A", "B", "C", "D"},
       0,
       true},
      {"a damaged record", damaged, {"A", "C"}, 0, true},
      {"a key with a zero byte",
       Numbered({{1, "A"}, {2, std::string("AB\0CD", 5)}, {3, "C"}}),
       {"A", "C"},
       1,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : dir_.Names()) std::remove(dir_.File(name).c_str());
    Put(c.journal);
    auto list = ListOf({});
    JournalStart start;
    {
      auto journal = Start(*list, &start);
      ASSERT_EQ(Describe(start.failure), "ok");
      EXPECT_EQ(start.refused, c.refused);
      // The list takes the entry first and the journal second. This append is the step that may
      // rewrite the file, so the checks further down look at what it left.
      ASSERT_EQ(AddEntry(*list, MakeEntryKey("NEW")), AddResult::kStored);
      ASSERT_EQ(Describe(journal->Append(MakeEntryKey("NEW"))), "ok");
    }
    std::vector<std::string> expected = c.replayed;
    // One more for NEW. The order 1 2 2 3 4 has five records but four different entries, because
    // the second B is already in the list when it is replayed; with NEW that makes 5.
    EXPECT_EQ(list->EntryCount(), static_cast<int>(expected.size()) + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(list->key(static_cast<int>(i) + 1).view(), MakeEntryKey(expected[i]).view());
    }
    // The next start finds them all again, the new one too.
    auto again = ListOf({});
    JournalStart next;
    // Replaying into an empty list shows what the file alone preserves. Nothing is refused this
    // time, since the rewrite left out the key with the zero byte.
    auto journal = Start(*again, &next);
    EXPECT_EQ(next.recovered, static_cast<int>(expected.size()) + 1);
    EXPECT_EQ(next.refused, 0);
    EXPECT_EQ(ParseJournal(Get()).damaged_records, 0);
    if (c.copied_aside) {
      EXPECT_EQ(dir_.Names(), (std::vector<std::string>{kJournalFileName, kBadJournalFileName}));
      // The copy is the original file byte for byte, not just the records that couldn't be carried
      // over.
      EXPECT_EQ(dir_.Read(kBadJournalFileName), c.journal);
    } else {
      EXPECT_EQ(dir_.Names(), std::vector<std::string>{kJournalFileName});
    }
  }
}

TEST_F(JournalTest, TheReplayStopsWhenTheListIsFull) {
  std::vector<std::string> entries;
  // Leaves exactly one free slot, so of the three journal entries NEW1 fits and the other two
  // don't.
  for (int n = 1; n <= kMaxEntries - 1; ++n) entries.push_back(testing::Numbered(n));
  auto list = ListOf(entries);
  Put(JournalOf(kThisList, {"NEW1", "NEW2", "NEW3"}));
  JournalStart start;
  auto journal = Start(*list, &start);
  EXPECT_EQ(start.recovered, 1);
  EXPECT_EQ(list->EntryCount(), kMaxEntries);
  EXPECT_TRUE(LookupEntry(*list, MakeEntryKey("NEW1")).found);
  // A full list isn't damage: NEW2 and NEW3 stay in the file although this run couldn't hold them.
  EXPECT_EQ(OnDisk(), (std::vector<std::string>{"NEW1", "NEW2", "NEW3"})) << "nothing dropped";
}

TEST_F(JournalTest, AJournalThatIsNotARegularFileIsAFailure) {
  // A directory under the journal's name can't be read as a file. The start must report that as a
  // failure and not treat it as having no journal.
  ASSERT_EQ(mkdir(Path().c_str(), 0755), 0);
  auto list = ListOf({});
  JournalStart start;
  auto journal = Start(*list, &start);
  ASSERT_TRUE(start.failure.has_value());
  EXPECT_EQ(start.failure->error, EISDIR);
}

TEST_F(JournalTest, StoredEntriesAreOnTheDiskAndARunThatStoresNothingMakesNoFile) {
  auto list = ListOf({});
  JournalStart start;
  {
    auto journal = Start(*list, &start);
    // Recover creates nothing, and neither does the destructor, as the same check after the scope
    // shows. The file first appears with an entry to store.
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{});
  }
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{});
  auto journal = Start(*list, &start);
  for (const char* entry : {"QX7ZRK-80-CW", "AB1CD"}) {
    ASSERT_EQ(AddEntry(*list, MakeEntryKey(entry)), AddResult::kStored);
    ASSERT_EQ(Describe(journal->Append(MakeEntryKey(entry))), "ok");
  }
  // Compares the whole file, so the header, the record numbers and the order are all checked, and
  // no byte may follow the last record.
  EXPECT_EQ(Get(), JournalOf(kThisList, {"QX7ZRK-80-CW", "AB1CD"}));
  EXPECT_FALSE(journal->behind());
  ASSERT_EQ(Describe(journal->Discard()), "ok");
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{});
}

TEST_F(JournalTest, AppendingCutsADamagedTailBackAndWritesTheLaterRecordsAgain) {
  Bytes journal_bytes = JournalOf(kThisList, {"A", "B", "C"});
  journal_bytes[2 * 32 + 5] ^= 0x01;                     // B damaged
  // The file is now 137 bytes: four records with B spoilt, and 9 bytes that don't make up a
  // record.
  journal_bytes.resize(journal_bytes.size() + 9, 0x55);  // and a record cut short
  Put(journal_bytes);
  auto list = ListOf({});
  JournalStart start;
  auto journal = Start(*list, &start);
  ASSERT_EQ(start.recovered, 2);
  ASSERT_EQ(AddEntry(*list, MakeEntryKey("D")), AddResult::kStored);
  ASSERT_EQ(Describe(journal->Append(MakeEntryKey("D"))), "ok");
  // B's place can't be left as a gap, so the file is cut after A, then C is written again as
  // number 2 and D as number 3. The 9 stray bytes are gone as well.
  EXPECT_EQ(Get(), JournalOf(kThisList, {"A", "C", "D"}));
}

// Rollback undoes what this run appended, not what it recovered. Entries of an earlier run were
// never saved to the list file, and the journal is still their only place on the disk.
TEST_F(JournalTest, ExitOnlyPutsTheJournalBackAsTheRunFoundIt) {
  const struct {
    const char* name;
    Bytes at_start;  // empty: no journal
    Bytes after;     // empty: no journal
  } cases[] = {
      {"made by this run", {}, {}},
      {"recovered from an earlier run", JournalOf(kThisList, {"A", "B"}),
       JournalOf(kThisList, {"A", "B"})},
      {"recovered with a damaged record",
       [] {
         // Turns the B into a C (0x42 ^ 1 = 0x43), a believable key whose checksum no longer fits.
         // Rollback doesn't bring the damaged record back: what remains is A and C, numbered anew.
         Bytes b = JournalOf(kThisList, {"A", "B", "C"});
         b[2 * 32] ^= 1;
         return b;
       }(),
       JournalOf(kThisList, {"A", "C"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : dir_.Names()) std::remove(dir_.File(name).c_str());
    if (!c.at_start.empty()) Put(c.at_start);
    auto list = ListOf({});
    JournalStart start;
    auto journal = Start(*list, &start);
    // Two entries are stored, so a rollback that took away just the last one would be caught.
    for (const char* entry : {"X1", "X2"}) {
      ASSERT_EQ(AddEntry(*list, MakeEntryKey(entry)), AddResult::kStored);
      ASSERT_EQ(Describe(journal->Append(MakeEntryKey(entry))), "ok");
    }
    ASSERT_EQ(Describe(journal->Rollback()), "ok");
    // A run that found no journal must leave none, not even a bare header.
    if (c.after.empty()) {
      EXPECT_EQ(dir_.Names(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(Get(), c.after);
    }
  }
}

// Every call of creating, appending and cutting back, failed with each kind
// of error: the entry waits in memory, the next one stored brings the
// journal up to date, and the next start reads every entry back, sound.
TEST(JournalFaults, AFailedWriteIsCaughtUpByTheNextEntryAndNothingIsLost) {
  Bytes damaged_tail = JournalOf(kThisList, {"OLD1", "OLD2"});
  // Two entries and a header take 96 bytes; the 11 added ones form a broken tail that the first
  // append has to cut off.
  damaged_tail.resize(damaged_tail.size() + 11, 0x77);
  const struct {
    const char* name;
    std::optional<Bytes> at_start;
    std::vector<std::string> recovered;
  } scenarios[] = {
      {"creating", std::nullopt, {}},
      {"appending", JournalOf(kThisList, {"OLD1"}), {"OLD1"}},
      {"cutting back", damaged_tail, {"OLD1", "OLD2"}},
  };
  for (const auto& scenario : scenarios) {
    // How many calls the first Record makes when nothing fails.
    int calls = 0;
    {
      testing::TempDir dir;
      if (scenario.at_start) dir.Write(kJournalFileName, *scenario.at_start);
      testing::FaultyFileSystem fs;
      auto list = ListOf({});
      Journal journal(fs, dir.path(), kThisList);
      journal.Recover(*list);
      // Recover makes calls too. Only those after this point belong to the append, and they set
      // the range for the loop that fails them one by one.
      const int before = fs.calls();
      ASSERT_EQ(Describe(journal.Append(MakeEntryKey("A"))), "ok");
      calls = fs.calls() - before;
    }
    // With a single call there would be no half-finished append to test, so the loop below would
    // prove little.
    ASSERT_GT(calls, 1) << scenario.name;
    for (int n = 1; n <= calls; ++n) {
      for (const int error : {ENOSPC, EIO, EROFS, EDQUOT, EFBIG}) {
        SCOPED_TRACE(std::string(scenario.name) + ": call " + std::to_string(n) + " fails with " +
                     std::to_string(error));
        testing::TempDir dir;
        if (scenario.at_start) dir.Write(kJournalFileName, *scenario.at_start);
        testing::FaultyFileSystem fs;
        auto list = ListOf({});
        std::vector<std::string> expected = scenario.recovered;
        {
          Journal journal(fs, dir.path(), kThisList);
          journal.Recover(*list);
          // FailNth counts from the file system's first call, so the calls Recover has made are
          // added: n = 1 is the first call of the append. It must be set after Recover for that
          // sum to be right.
          fs.FailNth(fs.calls() + n, error);
          const std::optional<FileFailure> failure = journal.Append(MakeEntryKey("A"));
          ASSERT_TRUE(failure.has_value()) << fs.failed()->name;
          EXPECT_EQ(failure->error, error);
          // `behind` means that the journal holds entries in memory that the file may lack. The
          // caller can go on, as long as another append follows to catch up.
          EXPECT_TRUE(journal.behind());
          // Only one call was made to fail, so this append gets through and writes A along with B.
          // Neither key was added to the list, so the waiting A comes from the journal itself.
          ASSERT_EQ(Describe(journal.Append(MakeEntryKey("B"))), "ok");
          EXPECT_FALSE(journal.behind());
        }
        expected.push_back("A");
        expected.push_back("B");
        const JournalContents contents = ParseJournal(dir.Read(kJournalFileName));
        EXPECT_EQ(contents.kind, JournalContents::Kind::kJournal);
        EXPECT_EQ(contents.damaged_records, 0);
        // A must appear once and before B, whichever call failed, including one that came after
        // bytes of A had reached the file.
        EXPECT_EQ(Texts(contents.entries), expected);
      }
    }
  }
}

// A journal that cannot be moved aside is reported at a location of its own,
// not at the list file's.
TEST(JournalFaults, AFailedMoveAsideHasItsOwnLocation) {
  testing::TempDir dir;
  dir.Write(kJournalFileName, Bytes(100, 'x'));
  testing::FaultyFileSystem fs;
  // Not replacing matters for a set-aside file: one from an earlier start may hold the only copy
  // of its entries. A hundred x's are no journal, so this start has to try the move.
  fs.FailFirst("RenameNoReplace", EIO);
  auto list = ListOf({});
  Journal journal(fs, dir.path(), kThisList);
  const JournalStart start = journal.Recover(*list);
  ASSERT_TRUE(start.failure.has_value());
  EXPECT_EQ(start.failure->error, EIO);
  EXPECT_EQ(start.failure->Location().substr(0, 5), "0D3A:");
  EXPECT_NE(start.failure->Location(), "0D2C:0145");
  // The failed move leaves the file under its old name, and nothing has been deleted in its stead.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{kJournalFileName});
}

// An empty journal, made by a run stopped before it wrote anything, is
// removed at the start; a removal that fails is the start's failure, at
// its own location, and leaves the file; one that finds it gone is none.
TEST(JournalFaults, AnEmptyJournalIsRemovedAtTheStartOrSaysWhyNot) {
  // Zero stands for no failure at all. ENOENT is treated like success, because a file that is
  // already gone is what the removal was for.
  for (const int error : {0, ENOENT, EIO, EROFS, EACCES}) {
    SCOPED_TRACE(error);
    testing::TempDir dir;
    dir.Write(kJournalFileName, {});
    testing::FaultyFileSystem fs;
    if (error != 0) fs.FailFirst("Remove", error);
    auto list = ListOf({"A"});
    Journal journal(fs, dir.path(), kThisList);
    const JournalStart start = journal.Recover(*list);
    // One attempt only: a failed removal is reported and not tried again.
    ASSERT_EQ(fs.CallsNamed("Remove").size(), 1u);
    EXPECT_EQ(fs.CallsNamed("Remove")[0].path, dir.File(kJournalFileName));
    EXPECT_EQ(start.recovered, 0);
    EXPECT_TRUE(start.set_aside.empty());
    EXPECT_EQ(list->EntryCount(), 1);
    if (error == 0 || error == ENOENT) {
      EXPECT_EQ(Describe(start.failure), "ok");
      // The directory is checked only after a real removal; an ENOENT made up by the test says
      // nothing about whether the file is still there.
      if (error == 0) {
        EXPECT_EQ(dir.Names(), std::vector<std::string>{});
      }
    } else {
      ASSERT_TRUE(start.failure.has_value());
      EXPECT_EQ(start.failure->error, error);
      EXPECT_EQ(start.failure->Location(), "0D3A:0312");
      EXPECT_EQ(dir.Names(), std::vector<std::string>{kJournalFileName});
    }
  }
}

// Removing after a save and putting back at EXIT ONLY report their failures.
TEST(JournalFaults, DiscardAndRollbackSayWhenTheyFail) {
  for (const char* call : {"Remove", "SyncDirectory"}) {
    SCOPED_TRACE(call);
    testing::TempDir dir;
    testing::FaultyFileSystem fs;
    auto list = ListOf({});
    Journal journal(fs, dir.path(), kThisList);
    journal.Recover(*list);
    ASSERT_EQ(Describe(journal.Append(MakeEntryKey("A"))), "ok");
    // Set after the append, so that the error falls in Discard and not in a call made while
    // creating the journal. The directory sync counts as much as the removal: without it, the file
    // could be back after a power cut.
    fs.FailFirst(call, EIO);
    const std::optional<FileFailure> failure = journal.Discard();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->error, EIO);
  }
  for (const char* call : {"OpenAppend", "Truncate", "DataSync"}) {
    SCOPED_TRACE(call);
    testing::TempDir dir;
    dir.Write(kJournalFileName, JournalOf(kThisList, {"OLD1"}));
    testing::FaultyFileSystem fs;
    auto list = ListOf({});
    {
      Journal journal(fs, dir.path(), kThisList);
      journal.Recover(*list);
      // The place of this line decides what is tested. OpenAppend has to fail during the append,
      // so that nothing is written; Truncate and DataSync have to fail during the rollback, after
      // NEW has reached the file.
      if (std::string(call) == "OpenAppend") fs.FailFirst(call, EIO);
      journal.Append(MakeEntryKey("NEW"));
      if (std::string(call) != "OpenAppend") fs.FailFirst(call, EIO);
      const std::optional<FileFailure> failure = journal.Rollback();
      if (std::string(call) == "OpenAppend") {
        // Nothing of the run reached the file: nothing to put back.
        EXPECT_FALSE(failure.has_value());
      } else {
        // NEW may still be in the file, or its removal may not be on the disk yet, so the caller
        // has to hear of it: the next start could bring the entry back.
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->error, EIO);
      }
    }
  }
}

}  // namespace
}  // namespace tarnveld
