// tarnveld-list: what it prints for each kind of list file, its exit
// status, its options, and that it never changes anything on disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "dupelist/dupe_list.hpp"
#include "dupelist/journal.hpp"
#include "dupelist/list_file.hpp"
#include "dupelist/list_format.hpp"
#include "dupelist/lookup.hpp"
#include "support/faulty_file_system.hpp"
#include "support/journal_bytes.hpp"
#include "support/shell_command.hpp"
#include "support/temp_dir.hpp"
#include "tools/list_report.hpp"

namespace tarnveld::list_tool {
namespace {

namespace format = list_format;
using Bytes = std::vector<std::uint8_t>;
using tarnveld::testing::TempDir;

// --- Hand-made list files ---------------------------------------------------

// The file that tarnveld saves after these entries were typed in this order.
// `refused` more entries are offered after them, as a full list refuses.
Bytes SavedList(const std::vector<std::string>& entries, int refused = 0) {
  auto list = std::make_unique<DupeList>();
  list->Initialize();
  for (const std::string& e : entries) {
    EXPECT_EQ(AddEntry(*list, MakeEntryKey(e)), AddResult::kStored) << e;
  }
  for (int i = 0; i < refused; ++i) {
    EXPECT_EQ(AddEntry(*list, MakeEntryKey("REFUSED")), AddResult::kFull);
  }
  auto image = std::make_unique<format::Image>();
  format::Encode(*list, *image);
  Bytes bytes(image->begin(), image->end());
  bytes.resize(format::kNewFileSize, 0);
  return bytes;
}

std::size_t Record(int n) { return static_cast<std::size_t>(n - 1) * format::kRecordSize; }
std::size_t RootField() { return format::kLeftFieldOffset; }
std::size_t NextFreeField() { return format::kRightFieldOffset; }
std::size_t LeftOf(int slot) { return Record(slot + 1) + format::kLeftFieldOffset; }
std::size_t RightOf(int slot) { return Record(slot + 1) + format::kRightFieldOffset; }

void PutInt16(Bytes& bytes, std::size_t offset, int value) {
  format::EncodeInt16(bytes.data() + offset, value);
}

// The key field of `slot`, blank-filled as a save leaves it.
void PutKey(Bytes& bytes, int slot, std::string text) {
  text.resize(format::kKeyFieldSize, ' ');
  std::copy(text.begin(), text.end(),
            bytes.begin() + static_cast<std::ptrdiff_t>(Record(slot + 1)));
}

Bytes SetInt16(Bytes bytes, std::size_t offset, int value) {
  PutInt16(bytes, offset, value);
  return bytes;
}

Bytes SetKey(Bytes bytes, int slot, std::string text) {
  PutKey(bytes, slot, std::move(text));
  return bytes;
}

Bytes Truncate(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A full list: 1499 entries, typed in a scrambled order so that the tree is
// not a chain. 7 is prime to 1499, so every number comes once.
std::vector<std::string> FullListEntries() {
  std::vector<std::string> entries;
  for (int i = 0; i < kMaxEntries; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "E%04d", i * 7 % kMaxEntries + 1);
    entries.push_back(name);
  }
  return entries;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + '\n';
  return text;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string FullListSorted() {
  std::vector<std::string> sorted = FullListEntries();
  std::sort(sorted.begin(), sorted.end());
  return Lines(sorted);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class ListToolTest : public ::testing::Test {
 protected:
  // The real file layer for reading; every call that could change the disk
  // is refused, and recorded, so a tool that tried would be caught without
  // harm.
  ListToolTest() {
    for (const char* change : {"NewFile", "OpenAppend", "Rename", "RenameNoReplace", "Remove"}) {
      fs_.FailEvery(change, EROFS);
    }
  }

  struct Result {
    std::string out;
    std::string err;
    int status = -1;
  };

  // Runs the tool with `args`, "{FILE}" in them standing for the list
  // file's path, and checks that it left the directory as it found it.
  Result Run(std::vector<std::string> args) {
    for (std::string& arg : args) arg = Replace(arg, "{FILE}", path());
    const auto before = Snapshot();
    std::ostringstream out, err;
    Result result;
    result.status = RunListTool(args, fs_, out, err);
    result.out = out.str();
    result.err = err.str();
    EXPECT_FALSE(fs_.ChangesAttempted()) << "it asked to change the disk";
    EXPECT_EQ(Snapshot(), before) << "it changed the directory";
    return result;
  }

  // Puts `bytes` in the list file, or removes it.
  void Place(const std::optional<Bytes>& bytes) {
    std::filesystem::remove_all(path());
    if (bytes) dir_.Write(kListFileName, *bytes);
  }

  std::string path() const { return dir_.File(kListFileName); }
  std::string Expand(const std::string& text) const { return Replace(text, "{FILE}", path()); }

  std::map<std::string, Bytes> Snapshot() const {
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      Bytes& bytes = files[name];
      if (!entry.is_regular_file()) continue;
      bytes.resize(entry.file_size());
      std::ifstream in(entry.path(), std::ios::binary);
      in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return files;
  }

  TempDir dir_;
  tarnveld::testing::FaultyFileSystem fs_;
};

// --- Entries as lines -----------------------------------------------------

TEST(ShowEntry, DropsTrailingBlanksAndEscapesWhatIsNotPrintable) {
  const struct {
    std::string key;
    std::string shown;
  } cases[] = {
      {"QX7ZRK-80-CW        ", "QX7ZRK-80-CW"},
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST"},
      {"                    ", ""},
      {"  A B               ", "  A B"},
      {"\x1b                   ", "\\x1b"},
      {"A\\B", "A\\\\B"},
      {std::string("A\0B", 3), "A\\x00B"},
      {"\x7f\x80\xff~ ", "\\x7f\\x80\\xff~"},
      {"\t \n", "\\x09 \\x0a"},  // only trailing blanks go, not other white space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(ShowEntry(SlotKey(c.key)), c.shown);
  }
}

// --- Sound lists ------------------------------------------------------------

TEST_F(ListToolTest, SoundListsInTheOrderTypedSortedCountedAndChecked) {
  const struct {
    const char* name;
    Bytes file;
    std::string typed;
    std::string sorted;
    std::string count;
    std::string check;
  } cases[] = {
      {"fresh list", SavedList({}), "", "", "0\n", "sound, 0 entries\n"},
      {"one entry", SavedList({"W1AW"}), "W1AW\n", "W1AW\n", "1\n", "sound, 1 entry\n"},
      {"a few entries", SavedList({"W1AW", "K9XYZ-20-SSB", "w1aw", "AA1A"}),
       "W1AW\nK9XYZ-20-SSB\nw1aw\nAA1A\n", "AA1A\nK9XYZ-20-SSB\nW1AW\nw1aw\n", "4\n",
       "sound, 4 entries\n"},
      {"the empty entry, a leading blank and ESC", SavedList({"", " LEAD", "\x1b"}),
       "\n LEAD\n\\x1b\n", "\\x1b\n\n LEAD\n", "3\n", "sound, 3 entries\n"},
      {"bytes no keyboard gives", SavedList({"A\\B", "\xff\x80\x7f", "\tTAB"}),
       "A\\\\B\n\\xff\\x80\\x7f\n\\x09TAB\n", "\\x09TAB\nA\\\\B\n\\xff\\x80\\x7f\n", "3\n",
       "sound, 3 entries\n"},
      // An entry is known by its slot, not its key: this one reads as a
      // free-chain text.
      {"an entry that looks free", SavedList({"W1AW", "- 5"}), "W1AW\n- 5\n", "- 5\nW1AW\n", "2\n",
       "sound, 2 entries\n"},
      {"full list", SavedList(FullListEntries()), Lines(FullListEntries()), FullListSorted(),
       "1499\n", "sound, 1499 entries\n"},
      {"full list that refused an entry", SavedList(FullListEntries(), 1), Lines(FullListEntries()),
       FullListSorted(), "1499\n", "sound, 1499 entries\n"},
      {"40,000-byte file",
       [] {
         Bytes b = SavedList({"W1AW", "AA1A"});
         b.resize(40000, 0xAB);
         return b;
       }(),
       "W1AW\nAA1A\n", "AA1A\nW1AW\n", "2\n", "sound, 2 entries\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Place(c.file);
    const struct {
      std::vector<std::string> args;
      const std::string& out;
    } modes[] = {{{"{FILE}"}, c.typed},
                 {{"--sorted", "{FILE}"}, c.sorted},
                 {{"--count", "{FILE}"}, c.count},
                 {{"--check", "{FILE}"}, c.check}};
    for (const auto& m : modes) {
      SCOPED_TRACE(m.args.front());
      const Result r = Run(m.args);
      EXPECT_EQ(r.out, m.out);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, kExitOk);
    }
  }
}

// --- Damaged lists ----------------------------------------------------------

TEST_F(ListToolTest, DamagedListsShowWhatARebuildKeepsAndCheckSaysWhatIsWrong) {
  const Bytes seven = SavedList({"W1AW", "K9XYZ", "AA1A", "N0CALL", "DL1ABC", "G4XYZ", "VE3AAA"});
  // W1AW in slot 1 is the root, K9XYZ (2) its left child, AA1A (3) under that.
  const Bytes three = SavedList({"W1AW", "K9XYZ", "AA1A"});
  const std::vector<std::string> all_three = {"W1AW", "K9XYZ", "AA1A"};
  const std::vector<std::string> three_sorted = {"AA1A", "K9XYZ", "W1AW"};
  const struct {
    const char* name;
    Bytes file;
    std::string damage;  // one of the lines --check must give
    std::vector<std::string> kept;
    std::vector<std::string> kept_sorted;
  } cases[] = {
      {"truncated after record 5",
       Truncate(seven, Record(6)),
       "slot 5 holds zero bytes",
       {"W1AW", "K9XYZ", "AA1A", "N0CALL"},
       {"AA1A", "K9XYZ", "N0CALL", "W1AW"}},
      {"a self-loop", SetInt16(three, LeftOf(3), 3), "slot 3 links to slot 3", all_three,
       three_sorted},
      {"a link of 5000", SetInt16(three, RightOf(1), 5000), "slot 1 links to slot 5000", all_three,
       three_sorted},
      {"a negative link", SetInt16(three, RightOf(2), -1), "slot 2 links to slot -1", all_three,
       three_sorted},
      {"RootSlot 7000", SetInt16(three, RootField(), 7000), "RootSlot is 7000 where it must be 1",
       all_three, three_sorted},
      {"NextFreeSlot 0", SetInt16(three, NextFreeField(), 0),
       "NextFreeSlot is 0, outside 1 to 1501", all_three, three_sorted},
      {"NextFreeSlot 9999", SetInt16(three, NextFreeField(), 9999),
       "NextFreeSlot is 9999, outside 1 to 1501", all_three, three_sorted},
      {"a free slot naming slot 3", SetKey(three, 5, "- 3"),
       "free slot 5 does not name the next slot", all_three, three_sorted},
      {"an entry twice",
       SetKey(three, 3, "W1AW"),
       "slot 3 is out of key order",
       {"W1AW", "K9XYZ"},
       {"K9XYZ", "W1AW"}},
      {"nothing but the header check",
       Text("DUPE LIST - DAT"),
       "NextFreeSlot is 0, outside 1 to 1501",
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Place(c.file);
    const std::string kept =
        std::to_string(c.kept.size()) + (c.kept.size() == 1 ? " entry" : " entries");
    const std::string warning =
        Expand("tarnveld-list: {FILE}: warning: the list is damaged (see --check); showing the " +
               kept + " a rebuild would keep\n");

    const Result typed = Run({"{FILE}"});
    EXPECT_EQ(typed.out, Lines(c.kept));
    EXPECT_EQ(typed.err, warning);
    EXPECT_EQ(typed.status, kExitOk);

    const Result sorted = Run({"--sorted", "{FILE}"});
    EXPECT_EQ(sorted.out, Lines(c.kept_sorted));
    EXPECT_EQ(sorted.err, warning);

    const Result count = Run({"--count", "{FILE}"});
    EXPECT_EQ(count.out, std::to_string(c.kept.size()) + "\n");
    EXPECT_EQ(count.err, warning);

    const Result check = Run({"--check", "{FILE}"});
    EXPECT_EQ(check.status, kExitDamaged);
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(check.out.rfind("damaged:\n", 0), 0u) << check.out;
    EXPECT_NE(check.out.find("\n  " + c.damage + "\n"), std::string::npos) << check.out;
    const std::string last = "\na rebuild would keep " + kept + "\n";
    ASSERT_GE(check.out.size(), last.size());
    EXPECT_EQ(check.out.substr(check.out.size() - last.size()), last) << check.out;
  }
}

// Tables holding anything behind a good header: every mode ends with a
// status, and the sorted walk reaches exactly the entries listed.
TEST_F(ListToolTest, ReadsTablesOfAnyContentSafely) {
  std::mt19937 random(20240607);
  const std::vector<std::string> keys = {"W1AW",  "AA1A", "- 3", "- 1501", std::string(20, '\0'),
                                         "K9XYZ", "\x1b", "",    "W1AW"};
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Bytes file = SavedList({});
    const auto pick = [&](int low, int high) {
      return std::uniform_int_distribution<int>(low, high)(random);
    };
    const int used = pick(0, kListCapacity);
    PutInt16(file, RootField(), pick(-2, 3));
    PutInt16(file, NextFreeField(), pick(0, 1) ? used + 1 : pick(-5, 1505));
    for (int s = 1; s <= used; ++s) {
      PutKey(file, s,
             keys[static_cast<std::size_t>(pick(0, int(keys.size()) - 1))] +
                 std::to_string(pick(0, 40)));
      PutInt16(file, LeftOf(s), pick(0, 3) ? pick(0, 1502) : 0);
      PutInt16(file, RightOf(s), pick(0, 3) ? s + pick(-1, 30) : pick(-3, 32767));
    }
    if (pick(0, 3) == 0) file.resize(static_cast<std::size_t>(pick(15, 36096)));
    Place(file);

    const Result typed = Run({"{FILE}"});
    const Result sorted = Run({"--sorted", "{FILE}"});
    const Result count = Run({"--count", "{FILE}"});
    const Result check = Run({"--check", "{FILE}"});
    ASSERT_EQ(typed.status, kExitOk);
    ASSERT_EQ(sorted.status, kExitOk);
    ASSERT_TRUE(check.status == kExitOk || check.status == kExitDamaged) << check.status;
    std::vector<std::string> in_slot_order = SplitLines(typed.out);
    std::vector<std::string> in_key_order = SplitLines(sorted.out);
    std::sort(in_slot_order.begin(), in_slot_order.end());
    std::sort(in_key_order.begin(), in_key_order.end());
    ASSERT_EQ(in_slot_order, in_key_order);
    EXPECT_EQ(count.out, std::to_string(in_slot_order.size()) + "\n");
  }
}

// --- Files that are no list -------------------------------------------------

TEST_F(ListToolTest, FilesThatAreNoListAreErrorsInEveryMode) {
  Bytes one_small_letter = SavedList({"W1AW"});
  one_small_letter[6] = 'i';  // "DUPE LiST"
  const struct {
    const char* name;
    std::optional<Bytes> file;
    const char* reason;
  } cases[] = {
      {"missing", std::nullopt, "No such file or directory"},
      {"empty", Bytes{}, "empty file"},
      {"10 bytes", Text("DUPE LIST "), "not a list or journal file"},
      {"a text file", Text("W1AW\nK9XYZ\nAA1A\n"), "not a list or journal file"},
      {"one small letter in the header", one_small_letter, "not a list or journal file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Place(c.file);
    for (const char* mode : {"", "--sorted", "--count", "--check", "--summary", "--csv"}) {
      SCOPED_TRACE(mode);
      std::vector<std::string> args = {"{FILE}"};
      if (*mode != '\0') args.insert(args.begin(), mode);
      const Result r = Run(args);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, Expand(std::string("tarnveld-list: {FILE}: ") + c.reason + "\n"));
      EXPECT_EQ(r.status, kExitTrouble);
    }
  }
}

TEST_F(ListToolTest, UnreadableFilesSayWhy) {
  Place(std::nullopt);
  std::filesystem::create_directory(path());
  Result r = Run({"--check", "{FILE}"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Expand("tarnveld-list: {FILE}: Is a directory\n"));
  EXPECT_EQ(r.status, kExitTrouble);

  Place(SavedList({"W1AW"}));
  fs_.FailEvery("ReadPart", EIO);  // the read of no more than it uses
  r = Run({"{FILE}"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Expand("tarnveld-list: {FILE}: Input/output error\n"));
  EXPECT_EQ(r.status, kExitTrouble);
}

// A file name is outside input too (`tarnveld-list *` in a directory where
// anyone may make files): what it holds that could act on the terminal is
// shown escaped in every message that names it, as are the arguments a
// mistake repeats.
TEST_F(ListToolTest, FileNamesAndArgumentsAreShownWithTheirControlCharactersEscaped) {
  // 0x9b alone is CSI to an 8-bit terminal; the UTF-8 letter stays.
  const std::string name = "a\x1b]0;owned\x07\x1b[2J\x7f\x9b[2J\xc3\xa9.lst";
  const std::string shown = "a\\x1b]0;owned\\x07\\x1b[2J\\x7f\\x9b[2J\xc3\xa9.lst";
  const std::string file = dir_.File(name);
  const std::string file_shown = dir_.path() + "/" + shown;
  const struct {
    std::vector<std::string> args;
    std::optional<Bytes> bytes;  // of the file `name`, or none
    std::string err;
  } cases[] = {
      {{file}, std::nullopt, "tarnveld-list: " + file_shown + ": No such file or directory\n"},
      {{"--count", file},
       Text("no list"),
       "tarnveld-list: " + file_shown + ": not a list or journal file\n"},
      {{"--bogus\x1b[2J"}, std::nullopt, "tarnveld-list: unrecognised option '--bogus\\x1b[2J'\n"},
      {{path(), "\x1b[2J"}, std::nullopt, "tarnveld-list: only one FILE may be given\n"},
  };
  Place(SavedList({"W1AW"}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    std::filesystem::remove(file);
    if (c.bytes) dir_.Write(name, *c.bytes);
    std::ostringstream out, err;
    EXPECT_EQ(RunListTool(c.args, fs_, out, err), kExitTrouble);
    EXPECT_EQ(err.str().substr(0, err.str().find('\n') + 1), c.err);
    EXPECT_EQ(err.str().find('\x1b'), std::string::npos);
    EXPECT_EQ(err.str().find('\x9b'), std::string::npos);
  }
}

// --- Options ----------------------------------------------------------------

TEST_F(ListToolTest, OptionsAndTheirMistakes) {
  Place(SavedList({"W1AW", "AA1A"}));
  const std::string usage =
      "usage: tarnveld-list [--sorted | --count | --check | --summary | --csv]\n"
      "                     [FILE | --share redis://HOST[:PORT]/NAME]\n";
  const std::string version = "tarnveld-list " + std::string(command_line::Version()) + "\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  } cases[] = {
      {{"--bogus", "{FILE}"}, "", "tarnveld-list: unrecognised option '--bogus'\n" + usage, 2},
      {{"-s", "{FILE}"}, "", "tarnveld-list: unrecognised option '-s'\n" + usage, 2},
      {{"--sorted", "--count", "{FILE}"},
       "",
       "tarnveld-list: only one of --sorted, --count, --check, --summary and --csv may be given\n" +
           usage,
       2},
      {{"{FILE}", "{FILE}"}, "", "tarnveld-list: only one FILE may be given\n" + usage, 2},
      {{"--count", "--count", "{FILE}"}, "2\n", "", 0},
      {{"{FILE}", "--sorted"}, "AA1A\nW1AW\n", "", 0},
      {{"--version", "--bogus"}, version, "", 0},
      {{"--bogus", "--version"}, "", "tarnveld-list: unrecognised option '--bogus'\n" + usage, 2},
      {{"--count", "--", "{FILE}"}, "2\n", "", 0},
      // The shared list instead of a file: the address is checked before
      // anything is read, and never repeated when it holds a password.
      {{"--share"}, "", "tarnveld-list: option '--share' requires an argument\n" + usage, 2},
      {{"--share", "redis://host/FD", "{FILE}"},
       "",
       "tarnveld-list: no FILE may be given with --share\n" + usage,
       2},
      {{"--share", "redis://op:secret@host/FD"},
       "",
       "tarnveld-list: the shared list's address holds a password: give it in "
       "TARNVELD_SHARE_PASSWORD instead\n" +
           usage,
       2},
      {{"--count", "--share", "http://host/FD"},
       "",
       "tarnveld-list: the shared list's address must begin with redis:// or redis-sentinel://\n" +
           usage,
       2},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    const Result r = Run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }

  const Result help = Run({"--help"});
  EXPECT_EQ(help.out.rfind(usage, 0), 0u) << help.out;
  for (const char* option : {"--sorted", "--count", "--check", "--summary", "--csv", "--share",
                             "--version", "TARNVELD.LST", "TARNVELD_SHARE_PASSWORD"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.status, 0);
}

// --- The built command ------------------------------------------------------

using testing::ShellRun;

// The built tarnveld-list run in `dir` with `args` as a shell would pass them.
ShellRun RunCommand(const TempDir& dir, const std::string& args) {
  return testing::RunShell("cd '" + dir.path() + "' && '" TARNVELD_LIST_COMMAND "' " + args);
}

TEST(ListCommand, RunsOnTheListInTheCurrentDirectory) {
  TempDir dir;
  const Bytes list = SavedList({"W1AW", "K9XYZ", "AA1A"});
  dir.Write(kListFileName, list);
  dir.Write("-odd", SavedList({"N0CALL"}));
  const struct {
    std::string args;
    std::string out;
    std::string err;
    int status;
  } runs[] = {
      {"", "W1AW\nK9XYZ\nAA1A\n", "", 0},
      {"--sorted", "AA1A\nK9XYZ\nW1AW\n", "", 0},
      {"--count -- -odd", "1\n", "", 0},
      {"--check NOSUCH.LST", "", "tarnveld-list: NOSUCH.LST: No such file or directory\n", 2},
      {"--version", "tarnveld-list " + std::string(command_line::Version()) + "\n", "", 0},
      {"--count >/dev/full", "", "tarnveld-list: cannot write the report\n", 2},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.args);
    const ShellRun got = RunCommand(dir, run.args);
    EXPECT_EQ(got.status, run.status);
    EXPECT_EQ(got.out, run.out);
    EXPECT_EQ(got.err, run.err);
  }
  EXPECT_EQ(dir.Read(kListFileName), list);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"-odd", kListFileName}));
}

// A run that crashed before its first save leaves a journal and no list:
// with no FILE named, that journal is read, and standard error says so.
TEST(ListCommand, WithNoFileNamedAndNoListReadsTheJournalHere) {
  const Bytes journal = testing::JournalOf(list_format::kMissingListFingerprint,
                                           {"W1AW-80-CW", "K9XYZ-20-cw", "AA1A"});
  const std::string reading =
      "tarnveld-list: no TARNVELD.LST here; reading TARNVELD.JNL, the journal of a run never "
      "saved\n";
  const std::string missing = "tarnveld-list: TARNVELD.LST: No such file or directory\n";
  const struct {
    const char* name;
    bool journal_there;
    std::string args;
    ShellRun expected;
  } runs[] = {
      {"the entries", true, "", {0, "W1AW-80-CW\nK9XYZ-20-cw\nAA1A\n", reading}},
      {"counted", true, "--count", {0, "3\n", reading}},
      {"checked", true, "--check", {0, "sound journal, 3 entries\n", reading}},
      {"summed",
       true,
       "--summary",
       {0,
        "band   CW  total\n80      1      1\n20      1      1\ntotal   2      2\n"
        "other          1\nall            3\n",
        reading}},
      {"the list named",
       true,
       "TARNVELD.LST",
       {2, "", "tarnveld-list: 3 entries of an unfinished run are in TARNVELD.JNL\n" + missing}},
      {"no journal either", false, "", {2, "", missing}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    TempDir dir;
    if (run.journal_there) dir.Write(kJournalFileName, journal);
    const ShellRun got = RunCommand(dir, run.args);
    EXPECT_EQ(got.status, run.expected.status);
    EXPECT_EQ(got.out, run.expected.out);
    EXPECT_EQ(got.err, run.expected.err);
    if (run.journal_there) {
      EXPECT_EQ(dir.Read(kJournalFileName), journal);
      EXPECT_EQ(dir.Names(), (std::vector<std::string>{kJournalFileName}));
    } else {
      EXPECT_TRUE(dir.Names().empty());
    }
  }
}

}  // namespace
}  // namespace tarnveld::list_tool
