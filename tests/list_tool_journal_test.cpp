// tarnveld-list on a journal, and on a list whose journal holds entries of
// an unfinished run.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dupelist/journal.hpp"
#include "dupelist/journal_format.hpp"
#include "dupelist/list_file.hpp"
#include "dupelist/list_format.hpp"
#include "support/faulty_file_system.hpp"
#include "support/journal_bytes.hpp"
#include "support/list_file_fixture.hpp"
#include "support/temp_dir.hpp"
#include "tools/list_report.hpp"

namespace tarnveld::list_tool {
namespace {

namespace jf = journal_format;
using Bytes = std::vector<std::uint8_t>;
using testing::JournalOf;

Bytes ListBytes(const std::vector<std::string>& entries) {
  const auto list = testing::ListOf(entries);
  auto image = std::make_unique<list_format::Image>();
  list_format::Encode(*list, *image);
  Bytes bytes(image->begin(), image->end());
  bytes.resize(list_format::kNewFileSize, 0);
  return bytes;
}

struct Answer {
  int status;
  std::string out, err;
};

class ListToolJournal : public ::testing::Test {
 protected:
  Answer Run(std::vector<std::string> args) {
    std::ostringstream out, err;
    const int status = RunListTool(args, fs_, out, err);
    EXPECT_FALSE(fs_.ChangesAttempted()) << "tarnveld-list never writes";
    return {status, out.str(), err.str()};
  }
  std::string Path(const char* name) const { return dir_.File(name); }

  testing::TempDir dir_;
  testing::FaultyFileSystem fs_;
};

TEST_F(ListToolJournal, AJournalShowsItsEntriesInTheOrderStored) {
  dir_.Write(kJournalFileName, JournalOf(7, {"W1AW", "AA1A-80-CW", "\x1b"}));
  const std::string jnl = Path(kJournalFileName);
  const struct {
    std::vector<std::string> args;
    Answer answer;
  } cases[] = {
      {{jnl}, {0, "W1AW\nAA1A-80-CW\n\\x1b\n", ""}},
      {{"--sorted", jnl}, {0, "\\x1b\nAA1A-80-CW\nW1AW\n", ""}},
      {{"--count", jnl}, {0, "3\n", ""}},
      {{"--check", jnl}, {0, "sound journal, 3 entries\n", ""}},
      {{"--csv", jnl},
       {0,
        "slot,entry,call,band,mode\r\n1,W1AW,W1AW,,\r\n2,AA1A-80-CW,AA1A,80,CW\r\n"
        "3,\\x1b,,,\r\n",
        ""}},
      {{"--summary", jnl},
       {0,
        "band   CW  total\n80      1      1\ntotal   1      1\nother          2\nall            "
        "3\n",
        ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Answer got = Run(c.args);
    EXPECT_EQ(got.status, c.answer.status);
    EXPECT_EQ(got.out, c.answer.out);
    EXPECT_EQ(got.err, c.answer.err);
  }
}

TEST_F(ListToolJournal, ADamagedJournalShowsItsSoundRecordsAndCheckSaysWhatIsWrong) {
  Bytes bytes = JournalOf(7, {"W1AW", "AA1A", "K9XYZ"});
  bytes[2 * 32 + 1] ^= 0x10;          // AA1A damaged
  bytes.resize(bytes.size() + 5, 0);  // and a record cut short
  dir_.Write(kJournalFileName, bytes);
  const std::string jnl = Path(kJournalFileName);
  const Answer check = Run({"--check", jnl});
  EXPECT_EQ(check.status, kExitDamaged);
  EXPECT_EQ(check.out,
            "damaged journal:\n  2 records are damaged or cut short\n"
            "the sound records hold 2 entries\n");
  const Answer typed = Run({jnl});
  EXPECT_EQ(typed.status, kExitOk);
  EXPECT_EQ(typed.out, "W1AW\nK9XYZ\n");
  EXPECT_EQ(typed.err, "tarnveld-list: " + jnl +
                           ": warning: the journal is damaged (see --check); showing the 2 "
                           "entries its sound records hold\n");
}

// What a start sets aside when one bit of the header flips: the entries are
// still there to be seen.
TEST_F(ListToolJournal, AJournalWhoseHeaderIsDamagedShowsItsSoundRecords) {
  Bytes bytes = JournalOf(7, {"W1AW", "AA1A", std::string("AB\0CD", 5), "K9XYZ"});
  bytes[17] ^= 0x01;
  dir_.Write(kBadJournalFileName, bytes);
  const std::string bad = Path(kBadJournalFileName);
  const std::string said =
      "tarnveld-list: " + bad + ": the journal's header is damaged; reading its sound records\n";
  const Answer typed = Run({bad});
  EXPECT_EQ(typed.status, kExitOk);
  EXPECT_EQ(typed.out, "W1AW\nAA1A\nK9XYZ\n");
  EXPECT_EQ(typed.err.substr(0, said.size()), said);
  const Answer check = Run({"--check", bad});
  EXPECT_EQ(check.status, kExitDamaged);
  EXPECT_EQ(check.out,
            "damaged journal:\n  the header is damaged\n"
            "  1 record holds a key no editor makes, left out\n"
            "the sound records hold 3 entries\n");
  EXPECT_EQ(check.err, said);
  const Answer count = Run({"--count", bad});
  EXPECT_EQ(count.out, "3\n");
}

TEST_F(ListToolJournal, AListSaysWhenItsJournalHoldsEntriesOfAnUnfinishedRun) {
  const Bytes list = ListBytes({"W1AW", "AA1A"});
  const std::uint64_t fingerprint = list_format::Fingerprint(list.data(), list.size());
  const std::string note =
      "tarnveld-list: 3 entries of an unfinished run are in " + Path(kJournalFileName) + "\n";
  const struct {
    const char* name;
    bool list_there;
    std::optional<Bytes> journal;
    std::string err;
  } cases[] = {
      {"no journal", true, std::nullopt, ""},
      {"a journal of this list", true, JournalOf(fingerprint, {"K1A", "AA1A", "K2B", "K3C"}), note},
      {"one entry", true, JournalOf(fingerprint, {"K1A"}),
       "tarnveld-list: 1 entry of an unfinished run is in " + Path(kJournalFileName) + "\n"},
      {"all of it in the list", true, JournalOf(fingerprint, {"AA1A"}), ""},
      {"a journal of another list", true, JournalOf(fingerprint + 1, {"K1A"}), ""},
      {"no list yet", false, JournalOf(list_format::kMissingListFingerprint, {"K1A", "K2B", "K3C"}),
       note + "tarnveld-list: " + Path(kListFileName) + ": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : dir_.Names()) std::remove(dir_.File(name).c_str());
    if (c.list_there) dir_.Write(kListFileName, list);
    if (c.journal) dir_.Write(kJournalFileName, *c.journal);
    const Answer got = Run({"--count", Path(kListFileName)});
    EXPECT_EQ(got.status, c.list_there ? kExitOk : kExitTrouble);
    EXPECT_EQ(got.out, c.list_there ? "2\n" : "");
    EXPECT_EQ(got.err, c.err);
  }
}

}  // namespace
}  // namespace tarnveld::list_tool
