// tarnveld-list --summary and --csv: which entries have the form
// CALL-BAND-MODE, the table by band and mode, and the CSV lines.

#include "tools/summary.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/list_file_fixture.hpp"
#include "tools/list_report.hpp"

namespace tarnveld::list_tool {
namespace {

// Builds the slot entries the report writers take, straight from typed texts, so that the tables
// need no list file. Texts are neither checked nor merged, so malformed and repeated entries reach
// the writers too.
std::vector<SlotEntry> Numbered(const std::vector<std::string>& typed) {
  std::vector<SlotEntry> entries;
  for (const std::string& text : typed) {
    // The size is read before push_back adds the element, so the first text gets slot 1 and the
    // twelfth gets slot 12, as the first CSV column expects.
    entries.push_back({static_cast<int>(entries.size()) + 1, MakeEntryKey(text), ""});
  }
  return entries;
}

// The form needs three parts between hyphens, none of them empty and none with a blank. A missing
// form does not mean an empty call: "W1AW" alone still yields its call, but "W1AW-80" yields
// nothing, since 80 could be either remaining part.
TEST(SplitEntry, ThreePartsMakeTheFormAndNothingElseIsGuessed) {
  const struct {
    std::string entry;
    bool has_form;
    std::string call, band, mode;
  } cases[] = {
      {"QX7ZRK-80-CW", true, "QX7ZRK", "80", "CW"},
      {"DL/QX7ZRK-2M-FM", true, "DL/QX7ZRK", "2M", "FM"},
      {"w1aw-80-cw", true, "w1aw", "80", "cw"},
      {"N0,CALL-20-\"SSB\"", true, "N0,CALL", "20", "\"SSB\""},
      {"A\\B-20-CW", true, "A\\\\B", "20", "CW"},  // escaped as ShowEntry does
      {"W1AW", false, "W1AW", "", ""},             // a call alone
      {"W1AW-80", false, "", "", ""},              // band or mode? not guessed
      {"W1AW-80-CW-X", false, "", "", ""},
      {"W1AW--CW", false, "", "", ""},
      {"-80-CW", false, "", "", ""},
      {"W1AW-80-", false, "", "", ""},
      {" W1AW-80-CW", false, "", "", ""},  // a blank at the start counts
      {"W1AW-8 0-CW", false, "", "", ""},
      {"HI THERE", false, "", "", ""},
      {"W1AW-80-\x1b", false, "", "", ""},
      {"\x1b", false, "", "", ""},
      {"", false, "", "", ""},
      {"-", false, "", "", ""},
  };
  for (const auto& c : cases) {
    // The trace goes through ShowEntry because some cases hold a raw escape byte, which would
    // otherwise be written to the terminal when a case fails.
    SCOPED_TRACE(ShowEntry(SlotKey(c.entry)));
    // The parts come back as text to show, not as the raw bytes: the entry A\B returns a call with
    // two backslashes. Letter case is kept here, so "cw" stays "cw"; folding to capitals shows up
    // in the summary table alone.
    const EntryParts parts = SplitEntry(MakeEntryKey(c.entry));
    EXPECT_EQ(parts.has_form, c.has_form);
    EXPECT_EQ(parts.call, c.call);
    EXPECT_EQ(parts.band, c.band);
    EXPECT_EQ(parts.mode, c.mode);
  }
}

// A comma, a quote, a line break or a leading blank brings quotes; a blank in the middle does not.
// Quotes inside are doubled, so AB"1 becomes "AB""1" and a lone quote becomes four. Text that is
// already escaped, such as \x1b spelled out, passes unchanged.
TEST(CsvField, QuotesOnlyWhatNeedsIt) {
  const struct {
    std::string text, field;
  } cases[] = {
      {"QX7ZRK-80-CW", "QX7ZRK-80-CW"},
      {"", ""},
      {"N0,CALL", "\"N0,CALL\""},
      {"AB\"1", "\"AB\"\"1\""},
      {"\"", "\"\"\"\""},
      {" LEAD", "\" LEAD\""},
      {"A B", "A B"},
      {"A\r\nB", "\"A\r\nB\""},
      {"\\x1b", "\\x1b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CsvField(c.text), c.field);
  }
}

// In the contest case eight of the twelve entries have the form, and "other" counts the remaining
// four: slots 8, 9, 10 and 12. Slot 8, a call alone, is among them even though its CSV line fills
// the call column. The totals must add up: 8 + 4 = 12.
TEST(SummaryAndCsv, OfAHandMadeListAndOfAnEmptyOne) {
  const struct {
    const char* name;
    std::vector<std::string> entries;
    std::string summary;
    std::string csv;
  } cases[] = {
      {"a contest",
       {"QX7ZRK-80-CW", "W1AW-80-SSB", "K9XYZ-20-CW", "DL/QX7ZRK-160-CW", "QX7ZRK-2M-FM",
        "N0,CALL-20-SSB", "AB\"1-20-CW", "W1AW", "W1AW-80", "\x1b", "w1aw-80-cw", " LEAD, HI"},
       "band   CW  FM  SSB  total\n"
       "160     1   0    0      1\n"
       "80      2   0    1      3\n"
       "20      2   0    1      3\n"
       "2M      0   1    0      1\n"
       "total   5   1    2      8\n"
       "other                   4\n"
       "all                    12\n",
       "slot,entry,call,band,mode\r\n"
       "1,QX7ZRK-80-CW,QX7ZRK,80,CW\r\n"
       "2,W1AW-80-SSB,W1AW,80,SSB\r\n"
       "3,K9XYZ-20-CW,K9XYZ,20,CW\r\n"
       "4,DL/QX7ZRK-160-CW,DL/QX7ZRK,160,CW\r\n"
       "5,QX7ZRK-2M-FM,QX7ZRK,2M,FM\r\n"
       "6,\"N0,CALL-20-SSB\",\"N0,CALL\",20,SSB\r\n"
       "7,\"AB\"\"1-20-CW\",\"AB\"\"1\",20,CW\r\n"
       "8,W1AW,W1AW,,\r\n"
       "9,W1AW-80,,,\r\n"
       "10,\\x1b,,,\r\n"
       "11,w1aw-80-cw,w1aw,80,cw\r\n"
       "12,\" LEAD, HI\",,,\r\n"},
      // A band or mode written in capitals or small letters is one row or
      // column, in capitals; the CSV keeps each entry and its parts as typed.
      {"capitals and small letters",
       {"K1A-80-cw", "K2B-80-CW", "K3C-2m-Fm", "K4D-2M-FM", "K5E-80m-Cw"},
       "band   CW  FM  total\n"
       "80      2   0      2\n"
       "2M      0   2      2\n"
       "80M     1   0      1\n"
       "total   3   2      5\n"
       "other              0\n"
       "all                5\n",
       "slot,entry,call,band,mode\r\n"
       "1,K1A-80-cw,K1A,80,cw\r\n2,K2B-80-CW,K2B,80,CW\r\n3,K3C-2m-Fm,K3C,2m,Fm\r\n"
       "4,K4D-2M-FM,K4D,2M,FM\r\n5,K5E-80m-Cw,K5E,80m,Cw\r\n"},
      // Columns widen for a long band and for counts of several digits.
      {"wide labels",
       {"A-1296MHZ-CW", "B-1296MHZ-CW", "C-1296MHZ-CW", "D-1296MHZ-CW", "E-1296MHZ-CW",
        "F-1296MHZ-CW", "G-1296MHZ-CW", "H-1296MHZ-CW", "I-1296MHZ-CW", "J-1296MHZ-CW",
        "K-0160-CW"},
       "band     CW  total\n"
       "0160      1      1\n"
       "1296MHZ  10     10\n"
       "total    11     11\n"
       "other            0\n"
       "all             11\n",
       "slot,entry,call,band,mode\r\n"
       "1,A-1296MHZ-CW,A,1296MHZ,CW\r\n2,B-1296MHZ-CW,B,1296MHZ,CW\r\n"
       "3,C-1296MHZ-CW,C,1296MHZ,CW\r\n4,D-1296MHZ-CW,D,1296MHZ,CW\r\n"
       "5,E-1296MHZ-CW,E,1296MHZ,CW\r\n6,F-1296MHZ-CW,F,1296MHZ,CW\r\n"
       "7,G-1296MHZ-CW,G,1296MHZ,CW\r\n8,H-1296MHZ-CW,H,1296MHZ,CW\r\n"
       "9,I-1296MHZ-CW,I,1296MHZ,CW\r\n10,J-1296MHZ-CW,J,1296MHZ,CW\r\n"
       "11,K-0160-CW,K,0160,CW\r\n"},
      {"an empty list",
       {},
       "band   total\n"
       "total      0\n"
       "other      0\n"
       "all        0\n",
       "slot,entry,call,band,mode\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New streams for each case keep the text of one case out of the next comparison.
    std::ostringstream summary, csv;
    WriteSummary(Numbered(c.entries), summary);
    WriteCsv(Numbered(c.entries), csv);
    // Whole outputs are compared, so column widths and line ends count as well: the table ends its
    // lines with a line feed, the CSV with a carriage return and a line feed, even after the
    // header of an empty list.
    EXPECT_EQ(summary.str(), c.summary);
    EXPECT_EQ(csv.str(), c.csv);
  }
}

// Bands made of digits are ordered by value, from high to low, so 160 comes before 80, which a
// comparison as text would reverse. 6M is not a plain number and follows them all, even 2. 00080
// and 80 are equal in value but stay separate rows, the longer spelling first.
TEST(SummaryAndCsv, NumberBandsComeLongestFirst) {
  std::ostringstream out;
  WriteSummary(Numbered({"A-10-CW", "A-2-CW", "A-160-CW", "A-6M-CW", "A-40-CW", "A-15-CW",
                         "A-20-CW", "A-80-CW", "A-00080-CW"}),
               out);
  // Just the row labels matter here, so each line is cut at its first blank. The header and the
  // three closing rows are kept as well, which also proves that no band lands after "total".
  std::vector<std::string> bands;
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);)
    bands.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(bands, (std::vector<std::string>{"band", "160", "00080", "80", "40", "20", "15", "10",
                                             "2", "6M", "total", "other", "all"}));
}

// The options reach these reports through the list file, as the other
// reports do, and leave the directory as they found it.
class SummaryCommandTest : public testing::ListFileFixture {};

TEST_F(SummaryCommandTest, ReadsTheListFileAndChangesNothing) {
  Write({"QX7ZRK-80-CW", "W1AW", "K9XYZ-20-CW"});
  // Taken after Write and before the first command, then compared after each option, so a change
  // made by the first run would still show in the second.
  const testing::Bytes before = ReadBytes();
  const struct {
    std::string option;
    std::string out;
  } cases[] = {
      {"--summary",
       "band   CW  total\n"
       "80      1      1\n"
       "20      1      1\n"
       "total   2      2\n"
       "other          1\n"
       "all            3\n"},
      {"--csv",
       "slot,entry,call,band,mode\r\n"
       "1,QX7ZRK-80-CW,QX7ZRK,80,CW\r\n"
       "2,W1AW,W1AW,,\r\n"
       "3,K9XYZ-20-CW,K9XYZ,20,CW\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    std::ostringstream out, err;
    // The options run one after the other on the same file, so the second run also depends on the
    // first having left the list readable.
    EXPECT_EQ(RunListTool({c.option, PathOf(kListFileName)}, fs_, out, err), kExitOk);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(ReadBytes(), before);
    // The list file must be the sole name left in the directory, so a lock or temporary file that
    // outlived the command would fail here.
    EXPECT_EQ(ListNames(), std::vector<std::string>{kListFileName});
  }
}

// A damaged list is reported as a rebuild would keep it, with the warning
// the other reports give.
TEST_F(SummaryCommandTest, ADamagedListIsSummedAsARebuildKeepsIt) {
  Write({"QX7ZRK-80-CW", "W1AW-80-CW", "K9XYZ-20-CW"});
  // Overwrites the key stored in slot 2 after the list was written, which takes W1AW-80-CW out of
  // the file and makes the first entry appear twice.
  SetKey(2, "QX7ZRK-80-CW");  // slot 2 repeats slot 1
  std::ostringstream out, err;
  // Damage that can still be read past does not change the exit code; it is told through the error
  // stream instead, which leaves the CSV output usable as it is.
  EXPECT_EQ(RunListTool({"--csv", PathOf(kListFileName)}, fs_, out, err), kExitOk);
  // The repeated entry is dropped and the later ones move up: K9XYZ-20-CW was written to slot 3
  // and is reported as slot 2.
  EXPECT_EQ(out.str(),
            "slot,entry,call,band,mode\r\n"
            "1,QX7ZRK-80-CW,QX7ZRK,80,CW\r\n"
            "2,K9XYZ-20-CW,K9XYZ,20,CW\r\n");
  EXPECT_NE(err.str().find("warning: the list is damaged"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace tarnveld::list_tool
