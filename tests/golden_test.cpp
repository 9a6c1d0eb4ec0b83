// The committed list files and journals in tests/data, made once on an
// amd64 machine: every build, whatever its word size and byte order, saves
// and journals the same entries as the same bytes, loads and replays the
// files as what they were made from, saves them back byte for byte, and
// tarnveld-list reports the same on them. golden_lists.hpp says how each
// file was made.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dupelist/damage.hpp"
#include "dupelist/dupe_list.hpp"
#include "dupelist/file_system.hpp"
#include "dupelist/journal.hpp"
#include "dupelist/journal_format.hpp"
#include "dupelist/list_file.hpp"
#include "dupelist/list_format.hpp"
#include "support/golden_lists.hpp"
#include "support/shell_command.hpp"
#include "support/temp_dir.hpp"

#ifndef TARNVELD_TEST_DATA
#error "TARNVELD_TEST_DATA must name the folder of the golden files"
#endif

namespace tarnveld {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::TempDir;

std::string DataFile(const std::string& name) {
  return std::string(TARNVELD_TEST_DATA) + "/" + name;
}

// A committed file, whole; the test fails when it is missing.
Bytes Committed(const std::string& name) {
  std::ifstream in(DataFile(name), std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << DataFile(name);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
std::string CommittedText(const std::string& name) {
  const Bytes bytes = Committed(name);
  return std::string(bytes.begin(), bytes.end());
}

// What SaveList writes for `list` into a folder without a list file.
Bytes Saved(const DupeList& list) {
  TempDir dir;
  PosixFileSystem fs;
  EXPECT_FALSE(SaveList(fs, dir.path(), list).has_value());
  return dir.Read(kListFileName);
}

// The first difference between two lists' tables, or "" when there is
// none. Keys are compared padded to their 20 bytes, as the file holds them:
// a loaded free slot's text has its blanks, a fresh or rebuilt one not.
std::string Difference(const DupeList& got, const DupeList& want) {
  std::ostringstream out;
  if (got.root() != want.root()) out << "RootSlot " << got.root() << ", not " << want.root();
  if (got.next_free() != want.next_free()) {
    out << "NextFreeSlot " << got.next_free() << ", not " << want.next_free();
  }
  for (int s = 1; s <= kListCapacity && out.str().empty(); ++s) {
    const SlotKey got_key = MakeEntryKey(got.key(s).view());
    const SlotKey want_key = MakeEntryKey(want.key(s).view());
    if (!(got_key == want_key)) {
      out << "slot " << s << " key \"" << got_key.view() << "\", not \"" << want_key.view() << "\"";
    } else if (got.left(s) != want.left(s) || got.right(s) != want.right(s)) {
      out << "slot " << s << " links " << got.left(s) << "/" << got.right(s) << ", not "
          << want.left(s) << "/" << want.right(s);
    }
  }
  return out.str();
}

// Where a difference between two files begins, for a readable failure.
std::string FirstDifference(const Bytes& got, const Bytes& want) {
  if (got == want) return "";
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
         ", first difference at byte " + std::to_string(i);
}

TEST(GoldenLists, TheSameEntriesAreSavedAsTheCommittedBytes) {
  const struct {
    const char* file;
    std::unique_ptr<DupeList> list;
  } cases[] = {
      {golden::kEmpty, golden::EmptyList()},
      {golden::kFew, golden::FewList()},
      {golden::kFull, golden::FullList()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(FirstDifference(Saved(*c.list), Committed(c.file)), "");
  }
  // And the damaged one is still what its recipe makes of the few entries.
  EXPECT_EQ(FirstDifference(golden::Damage(Saved(*golden::FewList())), Committed(golden::kDamaged)),
            "");
}

// The damaged file rebuilt: the same entries in the same slots, the zero
// byte read as a blank.
std::unique_ptr<DupeList> RebuiltFromDamaged() {
  std::vector<std::string> entries = golden::FewEntries();
  entries[6][3] = ' ';
  return golden::ListOf(entries);
}

// The damage lines of a committed --check report.
std::vector<std::string> DamageLines(const std::string& report) {
  std::vector<std::string> lines;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("  ", 0) == 0) lines.push_back(line.substr(2));
  }
  return lines;
}

TEST(GoldenLists, LoadGivesTheListTheFileWasMadeFromAndSavesItBackByteForByte) {
  const struct {
    const char* file;
    std::unique_ptr<DupeList> list;  // the list a load must give
    bool damaged;
    const char* saved_back;  // what a save after the load writes
  } cases[] = {
      {golden::kEmpty, golden::EmptyList(), false, golden::kEmpty},
      {golden::kFew, golden::FewList(), false, golden::kFew},
      {golden::kFull, golden::FullList(), false, golden::kFull},
      {golden::kDamaged, RebuiltFromDamaged(), true, golden::kDamagedRebuilt},
      {golden::kDamagedRebuilt, RebuiltFromDamaged(), false, golden::kDamagedRebuilt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    dir.Write(kListFileName, Committed(c.file));
    PosixFileSystem fs;
    auto list = std::make_unique<DupeList>();
    const LoadResult loaded = LoadListFile(fs, dir.path(), *list);
    ASSERT_TRUE(loaded.loaded);
    ASSERT_FALSE(loaded.failure.has_value());
    EXPECT_EQ(Difference(*list, *c.list), "");
    if (c.damaged) {
      const std::string report = CommittedText("damaged.check.txt");
      EXPECT_EQ(loaded.damage, DamageLines(report));
      EXPECT_EQ(loaded.set_aside, dir.File(kBadFileName));
      EXPECT_EQ(FirstDifference(dir.Read(kBadFileName), Committed(c.file)), "");
    } else {
      EXPECT_EQ(loaded.damage, std::vector<std::string>{});
      EXPECT_EQ(loaded.set_aside, "");
      EXPECT_EQ(FindDamage(*list), std::vector<std::string>{});
    }

    ASSERT_FALSE(SaveList(fs, dir.path(), *list).has_value());
    EXPECT_EQ(FirstDifference(dir.Read(kListFileName), Committed(c.saved_back)), "");
  }
}

// --- Journals -----------------------------------------------------------------

TEST(GoldenJournals, TheSameEntriesAreJournalledAsTheCommittedBytes) {
  const Bytes journal =
      golden::JournalAfterRun(Committed(golden::kFew), {}, golden::JournalEntries());
  EXPECT_EQ(FirstDifference(journal, Committed(golden::kFewJournal)), "");
  EXPECT_EQ(FirstDifference(golden::DamageJournal(journal), Committed(golden::kDamagedJournal)),
            "");
}

TEST(GoldenJournals, AreReadAndReplayedAsTheyWereWritten) {
  namespace jf = journal_format;
  const Bytes list = Committed(golden::kFew);
  const std::vector<std::string> journalled = golden::JournalEntries();
  // Record 3 holds a key no editor makes (a byte 0xB0): sound, read, but
  // never replayed.
  const struct {
    const char* file;
    std::vector<std::string> entries;  // the sound records that are replayed, in order
    int before_damage;
    off_t sound_size;
    int damaged_records;
  } cases[] = {
      {golden::kFewJournal, {journalled[0], journalled[1], journalled[3]}, 2, 3 * 32, 0},
      // Record 2 fails its check and record 4 is cut short.
      {golden::kDamagedJournal, {journalled[0]}, 1, 2 * 32, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes journal = Committed(c.file);
    const JournalContents contents = ParseJournal(journal);
    ASSERT_EQ(contents.kind, JournalContents::Kind::kJournal);
    // The list's fingerprint, written low byte first, read back the same.
    EXPECT_EQ(contents.fingerprint, list_format::Fingerprint(list.data(), list.size()));
    std::vector<std::string> entries;
    for (const SlotKey& key : contents.entries) entries.emplace_back(key.view());
    std::vector<std::string> want;
    for (const std::string& e : c.entries) want.emplace_back(MakeEntryKey(e).view());
    EXPECT_EQ(entries, want);
    EXPECT_EQ(contents.before_damage, c.before_damage);
    EXPECT_EQ(contents.sound_size, c.sound_size);
    EXPECT_EQ(contents.damaged_records, c.damaged_records);
    EXPECT_EQ(contents.refused_keys, 1);

    // A run on the list and this journal replays every sound record.
    TempDir dir;
    dir.Write(kListFileName, list);
    dir.Write(kJournalFileName, journal);
    PosixFileSystem fs;
    auto loaded = std::make_unique<DupeList>();
    const LoadResult load = LoadListFile(fs, dir.path(), *loaded);
    ASSERT_TRUE(load.loaded);
    Journal run(fs, dir.path(), load.fingerprint);
    const JournalStart start = run.Recover(*loaded);
    ASSERT_FALSE(start.failure.has_value());
    EXPECT_EQ(start.recovered, static_cast<int>(c.entries.size()));
    EXPECT_EQ(start.refused, 1);
    EXPECT_EQ(start.set_aside, "");
    EXPECT_EQ(dir.Read(start.copied_aside.substr(dir.path().size() + 1)), journal)
        << "copied aside whole before the refused record is cut off";
    std::vector<std::string> all = golden::FewEntries();
    all.insert(all.end(), c.entries.begin(), c.entries.end());
    EXPECT_EQ(Difference(*loaded, *golden::ListOf(all)), "");
  }
}

TEST(GoldenJournals, ADamagedJournalIsCutBackAndWrittenAgainAsCommitted) {
  int recovered = 0;
  const Bytes continued =
      golden::JournalAfterRun(Committed(golden::kFew), Committed(golden::kDamagedJournal),
                              {golden::kNextEntry}, &recovered);
  EXPECT_EQ(recovered, 1);
  EXPECT_EQ(FirstDifference(continued, Committed(golden::kDamagedJournalContinued)), "");
  // What was written is itself a sound journal of the two entries: the
  // refused key is only in the copy aside.
  const JournalContents contents = ParseJournal(continued);
  EXPECT_EQ(contents.damaged_records, 0);
  EXPECT_EQ(contents.refused_keys, 0);
  EXPECT_EQ(contents.entries.size(), 2u);
}

// --- The list tool ---------------------------------------------------------

// tarnveld-list as built, run on the committed file: its output and status.
testing::ShellRun RunListCommand(const std::string& args) {
  return testing::RunShell("cd '" TARNVELD_TEST_DATA "' && '" TARNVELD_LIST_COMMAND "' " + args);
}

TEST(GoldenLists, TheListToolReportsWhatIsCommitted) {
  const struct {
    const char* name;
    int check_status;
  } cases[] = {
      {"empty", 0}, {"few", 0}, {"full", 0}, {"damaged", 1}, {"damaged-rebuilt", 0},
  };
  for (const auto& c : cases) {
    for (const std::string report : {"sorted", "check"}) {
      const std::string name = c.name;
      SCOPED_TRACE(name + ".lst --" + report);
      const testing::ShellRun run = RunListCommand("--" + report + " " + name + ".lst");
      EXPECT_EQ(run.status, report == "check" ? c.check_status : 0);
      EXPECT_EQ(run.out, CommittedText(name + "." + report + ".txt"));
    }
  }
}

}  // namespace
}  // namespace tarnveld
