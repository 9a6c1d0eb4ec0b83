// The known calls' file and index: which lines become calls, which files
// are refused, and the index's answers against a plain scan of every call.

#include "known/known_calls.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "support/faulty_file_system.hpp"
#include "support/temp_dir.hpp"

namespace tarnveld::known {
namespace {

// Every call of the index, as written, in its order.
std::vector<std::string> AllCalls(const KnownCalls& calls) {
  std::vector<std::string> all;
  for (std::uint32_t i = 0; i < calls.size(); ++i) all.push_back(calls.Written(i));
  return all;
}

// Only lines that are neither blank, comment nor call count as left out; a repeated call is
// dropped without being counted. One CR before the line end is taken off, so in "K1A\r\r\n" a CR
// remains and spoils the line.
TEST(KnownCallsFile, ReadsOneCallALineAndLeavesOutTheRest) {
  // The row of control bytes gives its length, 19, because a NUL in the middle would otherwise end
  // the text there: 7, 4, 4 and 4 bytes for its four lines.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> calls;
    std::size_t left_out;
  } cases[] = {
      {"one a line, sorted", "QX7ZRK\nAB1C\nK1A\n", {"AB1C", "K1A", "QX7ZRK"}, 0},
      {"no line end at the end", "K1A\nAB1C", {"AB1C", "K1A"}, 0},
      {"comments", "# Release 2023\n#\nK1A\n# K2B\n", {"K1A"}, 0},
      {"a comment after blanks", "  # note\nK1A\n", {"K1A"}, 0},
      {"CRLF", "K1A\r\nAB1C\r\n", {"AB1C", "K1A"}, 0},
      {"blanks and tabs around", " \tK1A \t\r\n\tAB1C\n", {"AB1C", "K1A"}, 0},
      {"empty and blank lines", "\n\n   \n\t\r\nK1A\n\r\n", {"K1A"}, 0},
      {"a blank inside", "K1A B\nK1A\n", {"K1A"}, 1},
      {"20 characters", "ABCDEFGHIJ0123456789\n", {"ABCDEFGHIJ0123456789"}, 0},
      {"21 characters", "ABCDEFGHIJ0123456789K\nK1A\n", {"K1A"}, 1},
      {"one character", "K\n", {"K"}, 0},
      {"slashes", "DL1ABC/P\nVE3/K1A\n", {"DL1ABC/P", "VE3/K1A"}, 0},
      {"bytes over 127", "K1\xc3\x84\nK\xff\nK1A\n", {"K1A"}, 2},
      {"control bytes",
       std::string("K1\x1b[2J\nK\x00"
                   "A\nK1\x07\nK1A\n",
                   19),
       {"K1A"},
       3},
      {"other signs", "K1A-P\nK1A.\nK*A\nK1A\n", {"K1A"}, 3},
      {"two CRs", "K1A\r\r\nAB1C\n", {"AB1C"}, 1},
      {"repeats kept once", "K1A\nAB1C\nK1A\nK1A\n", {"AB1C", "K1A"}, 0},
      {"repeats in other capitals, the first kept", "k1a\nAB1C\nK1A\n", {"AB1C", "k1a"}, 0},
      {"small letters kept as written, sorted as capitals",
       "dl1Abc\nDK1A\nDM2X\n",
       {"DK1A", "dl1Abc", "DM2X"},
       0},
      {"byte order of the capitals", "K1A\nK/A\nKAA\nK0A\n", {"K/A", "K0A", "K1A", "KAA"}, 0},
      {"unsorted", "W1AW\nK1A\nAB1C\nDL1ABC\n", {"AB1C", "DL1ABC", "K1A", "W1AW"}, 0},
      {"sorted but the last", "AA1A\nBB1B\nCC1C\nAB1A\n", {"AA1A", "AB1A", "BB1B", "CC1C"}, 0},
      {"nothing but comments", "# a\n# b\n", {}, 0},
      {"nothing at all", "", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KnownCalls calls = KnownCalls::Parse(c.text);
    EXPECT_EQ(AllCalls(calls), c.calls);
    EXPECT_EQ(calls.lines_left_out(), c.left_out);
  }
}

// An empty problem in a row means that the file is accepted, and then its calls must be exactly
// K1A.
TEST(KnownCallsFile, RefusesWhatHoldsNoCallOrCannotBeRead) {
  testing::TempDir dir;
  const auto write = [&](const std::string& name, const std::string& text) {
    dir.Write(name, std::vector<std::uint8_t>(text.begin(), text.end()));
    return dir.File(name);
  };
  const std::string too_large = dir.File("too_large");
  // Extending the file with truncate fills it with NULs: 16,777,217 bytes, one more than the
  // limit, so this and the next file test both sides of it.
  ASSERT_EQ(truncate(write("too_large", "K1A\n").c_str(), (16 << 20) + 1), 0);
  const std::string just_fits = write("just_fits", "K1A\n");
  // The NULs after "K1A\n" form one long bad line. It is left out, and the call before it still
  // makes the file usable.
  ASSERT_EQ(truncate(just_fits.c_str(), 16 << 20), 0);
  const std::string fifo = dir.File("fifo");
  // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test instead
  // of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string path;
    std::string problem;
  } cases[] = {
      {"missing", dir.File("nowhere"), "no such file"},
      {"a directory", dir.path(), "is a directory"},
      {"a FIFO, never waited on", fifo, "is not a regular file"},
      {"larger than 16 MiB", too_large, "is larger than 16 MiB"},
      {"empty", write("empty", ""), "holds no call"},
      {"only comments and bad lines", write("bad", "# x\nK1A-P\n\xff\n"), "holds no call"},
      {"16 MiB, a call and NULs", just_fits, ""},
      {"a call", write("one", "K1A\n"), ""},
  };
  PosixFileSystem fs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KnownFile file = ReadKnownCalls(fs, c.path);
    EXPECT_EQ(file.problem, c.problem);
    if (c.problem.empty()) {
      EXPECT_EQ(AllCalls(file.calls), std::vector<std::string>{"K1A"});
    }
  }
}

TEST(KnownCallsFile, AFileThatCannotBeReadIsRefusedWithTheSystemsWords) {
  testing::TempDir dir;
  dir.Write("calls", {'K', '1', 'A', '\n'});
  // Asking for the size and reading the bytes can each fail on their own; both must end in the
  // same words, with the system's text for the error number.
  for (const char* call : {"GetFileSize", "ReadPart"}) {
    SCOPED_TRACE(call);
    testing::FaultyFileSystem fs;
    fs.FailFirst(call, EACCES);
    EXPECT_EQ(ReadKnownCalls(fs, dir.File("calls")).problem, "cannot be read: Permission denied");
    // Reading the known calls may not try to change anything on the disk, even after an error.
    EXPECT_FALSE(fs.ChangesAttempted());
  }
}

std::string Upper(std::string_view s) {
  std::string u(s);
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char can hold.
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// What the index answers, by a plain scan of every call.
KnownMatches Scan(const std::vector<std::string>& written, std::string_view part,
                  std::size_t limit) {
  // Both strings must already be in capitals, as the comparison is by exact character.
  const auto one_away = [](const std::string& a, const std::string& b) {
    // The edit distance, for short strings, by the textbook table.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    // Turning i characters into none takes i removals, and the row below does the same for
    // insertions.
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
      for (std::size_t j = 1; j <= b.size(); ++j) {
        // The cheapest of a removal, an insertion and a replacement, the last being free for equal
        // characters. "K1AL" against "K1A" ends at 1.
        d[i][j] = std::min(
            {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      }
    }
    return d[a.size()][b.size()] == 1;
  };
  KnownMatches found;
  // Without this an empty part would be found in every call.
  if (part.empty()) return found;
  const std::string p = Upper(part);
  // Calls one edit away are kept apart so that they come after all that contain the part, each
  // group in the order of the index.
  std::vector<KnownMatch> second;
  for (std::uint32_t i = 0; i < written.size(); ++i) {
    const std::string c = Upper(written[i]);
    // Containing is tested first and wins: for the part "K1A", the call "K1AB" is also one edit
    // away but is reported as containing it.
    if (c.find(p) != std::string::npos) {
      found.calls.push_back({i, c == p ? KnownMatch::Kind::kExact : KnownMatch::Kind::kContains});
    } else if (one_away(c, p)) {
      second.push_back({i, KnownMatch::Kind::kOneAway});
    }
  }
  found.calls.insert(found.calls.end(), second.begin(), second.end());
  // The count is taken before the cut, so 13 matches under a limit of 12 give a count of 13 and 12
  // calls.
  found.count = found.calls.size();
  if (found.calls.size() > limit) found.calls.resize(limit);
  return found;
}

TEST(KnownCallsIndex, AnswersAsAPlainScanOfEveryCall) {
  // A fixed seed, so that a failure comes back on the next run of the same build.
  std::mt19937 random(20230502);
  // Few characters, so that calls share parts and lie one edit apart.
  const std::string alphabet = "ABKQab01/";
  const auto some = [&](std::size_t shortest, std::size_t longest) {
    std::string s(std::uniform_int_distribution<std::size_t>(shortest, longest)(random), ' ');
    for (char& c : s) c = alphabet[random() % alphabet.size()];
    return s;
  };
  std::size_t containing = 0, one_away = 0;
  for (int file = 0; file < 60; ++file) {
    std::string text;
    // Files of many calls are sorted another way than small ones.
    const int lines = file < 2 ? 6000 : std::uniform_int_distribution<int>(1, 400)(random);
    // Every third file has calls of up to 20 characters, the longest accepted; the others stay
    // short, which makes repeats and near calls frequent.
    for (int l = 0; l < lines; ++l) text += some(1, file % 3 == 0 ? 20 : 6) + "\n";
    const KnownCalls calls = KnownCalls::Parse(text);
    const std::vector<std::string> written = AllCalls(calls);
    // Every call once, in the byte order of the capitals.
    std::vector<std::string> distinct;
    // This relies on every line ending in '\n'. Without the last one, find would return npos,
    // adding 1 would give 0, and the loop would start over without end.
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
      distinct.push_back(Upper(text.substr(at, text.find('\n', at) - at)));
    }
    std::sort(distinct.begin(), distinct.end());
    // unique removes only equal neighbours, hence the sort before it.
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::vector<std::string> upper_written;
    for (const std::string& w : written) upper_written.push_back(Upper(w));
    // One comparison covers order, repeats and lost calls. It must hold before going on, since the
    // parts below are cut from these calls.
    ASSERT_EQ(upper_written, distinct);
    for (int q = 0; q < 60; ++q) {
      // Parts of the calls themselves, changed or not, and some with signs
      // no call holds.
      std::string part = some(1, 8);
      if (q % 3 == 0) {
        const std::string& call = written[random() % written.size()];
        const std::size_t at = random() % call.size();
        // The length runs from 1 to what is left of the call after the start, so the part is never
        // empty and never passes the end.
        part = call.substr(at, 1 + random() % (call.size() - at));
        if (q % 2 == 0) part[random() % part.size()] = alphabet[random() % alphabet.size()];
      }
      // A part with '-' can be contained in no call, but it can still be one edit away: "K1A-"
      // from "K1A".
      if (q % 17 == 0) part += "-";
      // The small limit tests the cut and the count beyond it; the large one lets far longer
      // answers be compared call by call.
      const std::size_t limit = q % 5 == 0 ? 1000 : 12;
      SCOPED_TRACE("file " + std::to_string(file) + ", part " + part);
      const KnownMatches expected = Scan(written, part, limit);
      const KnownMatches got = calls.Find(part, limit);
      EXPECT_EQ(got.count, expected.count);
      EXPECT_EQ(got.calls, expected.calls);
      for (const KnownMatch& m : expected.calls) {
        // Counted from the plain scan, not from the index, so the totals below show that the
        // random parts gave real work to do.
        ++(m.kind == KnownMatch::Kind::kOneAway ? one_away : containing);
      }
    }
  }
  // Both searches were put to work.
  EXPECT_GT(containing, 1000u);
  EXPECT_GT(one_away, 1000u);
}

}  // namespace
}  // namespace tarnveld::known
