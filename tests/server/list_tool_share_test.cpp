// tarnveld-list --share against a real redis-server: the shared list's
// reports, what it leaves out, and a server that cannot be read.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "dupelist/file_system.hpp"
#include "share/contract.hpp"
#include "support/redis_server.hpp"
#include "support/shell_command.hpp"
#include "tools/list_report.hpp"

namespace tarnveld::list_tool {
namespace {

using tarnveld::testing::RedisServer;

// Runs the list tool with --share against a throwaway redis-server and compares its exit status,
// standard output and standard error with exact text. Most tests fill a list with raw Redis
// commands and then call the tool in this process, which hands back its two streams as strings.
// The password test instead starts the built command through a shell, because it depends on the
// environment of a process. Each test starts its own server, so no list carries over from one test
// to another.
struct Answer {
  int status;
  std::string out, err;
};

// Both streams are kept apart so that a test can tell a report from a warning: a damaged or empty
// list may still give status kExitOk with text in `err`.
Answer RunTool(const std::vector<std::string>& args) {
  PosixFileSystem fs;
  std::ostringstream out, err;
  const int status = RunListTool(args, fs, out, err);
  return {status, out.str(), err.str()};
}

// What the positions' store script leaves: the entry in the set and an item
// at the end of the log.
void Stored(const RedisServer& server, const std::string& name, const std::string& entry,
            const std::string& station) {
  // Neither command checks for a dupe or a capacity, so callers must pass an entry once per list
  // to keep the set and the log in step.
  server.Command({"SADD", share::EntriesKey(name), entry});
  // With "*" the server picks a rising id, so the order of the calls is the order of the log,
  // which the reports must follow.
  server.Command({"XADD", share::LogKey(name), "*", "entry", entry, "station", station});
}

TEST(ListToolShare, ReportsTheSharedListInTheOrderStoredWithItsStations) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  Stored(server, "FD", "QX7ZRK-80-CW", "pos1");
  Stored(server, "FD", "W1AW-20-ssb", "pos2");
  Stored(server, "FD", "K9XYZ-80-cw", "pos2");
  Stored(server, "FD", "AA1A", "pos1");
  // The comma in the call makes --csv quote both the entry and the call; the ten-character station
  // name sets the width of the summary's station column.
  Stored(server, "FD", "N0,CALL-20-SSB", "club.pos-3");
  Stored(server, "OTHER", "ZZ9ZZ-80-CW", "pos1");  // another contest's list
  const std::string address = server.Address("FD");
  // Case matters differently by report: --summary counts "cw" with CW and "ssb" with SSB, while
  // --csv keeps them as typed. AA1A has no band or mode, so it falls under "other": 2 + 2 in the
  // table and 1 other make 5.
  const struct {
    std::string option;
    std::string out;
  } cases[] = {
      {"", "QX7ZRK-80-CW\nW1AW-20-ssb\nK9XYZ-80-cw\nAA1A\nN0,CALL-20-SSB\n"},
      {"--sorted", "AA1A\nK9XYZ-80-cw\nN0,CALL-20-SSB\nQX7ZRK-80-CW\nW1AW-20-ssb\n"},
      {"--count", "5\n"},
      {"--check", "sound shared list, 5 entries\n"},
      {"--summary",
       "band   CW  SSB  total\n"
       "80      2    0      2\n"
       "20      0    2      2\n"
       "total   2    2      4\n"
       "other               1\n"
       "all                 5\n"
       "\n"
       "station     entries\n"
       "club.pos-3        1\n"
       "pos1              2\n"
       "pos2              2\n"
       "all               5\n"},
      {"--csv",
       "slot,entry,call,band,mode,station\r\n"
       "1,QX7ZRK-80-CW,QX7ZRK,80,CW,pos1\r\n"
       "2,W1AW-20-ssb,W1AW,20,ssb,pos2\r\n"
       "3,K9XYZ-80-cw,K9XYZ,80,cw,pos2\r\n"
       "4,AA1A,AA1A,,,pos1\r\n"
       "5,\"N0,CALL-20-SSB\",\"N0,CALL\",20,SSB,club.pos-3\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    std::vector<std::string> args;
    // An empty option stands for the plain listing; passing it on would hand the tool an empty
    // argument instead of none.
    if (!c.option.empty()) args.push_back(c.option);
    args.insert(args.end(), {"--share", address});
    const Answer got = RunTool(args);
    EXPECT_EQ(got.status, kExitOk);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, "");
  }
}

// Items that a position would ignore (an entry the editor could not have
// typed, none at all) or find to be a dupe are left out, and said.
TEST(ListToolShare, LeavesOutWhatAPositionWouldNotStoreAndSaysSo) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  const std::string log = share::LogKey("FD");
  Stored(server, "FD", "W1AW-80-CW", "pos1");
  // From here the items go to the log alone, past the set, as a client that skips the store script
  // could write them.
  server.Command({"XADD", log, "*", "entry", "\x1b[2J", "station", "pos2"});
  server.Command({"XADD", log, "*", "station", "pos2"});
  server.Command({"XADD", log, "*", "entry", "W1AW-80-CW", "station", "pos2"});
  // Only the station is unprintable here, so the entry still counts and its station is shown as
  // blank in --csv and as "(none)" in --summary.
  server.Command({"XADD", log, "*", "entry", "K1A-40-CW", "station", "\x1b]0;x\x07"});
  const std::string address = server.Address("FD");

  // Of the five items, the escape sequence and the item without an entry make 2, the second
  // W1AW-80-CW makes 1 repeat, and W1AW-80-CW and K1A-40-CW remain.
  Answer got = RunTool({"--check", "--share", address});
  EXPECT_EQ(got.status, kExitDamaged);
  EXPECT_EQ(got.out,
            "damaged shared list:\n"
            "  2 items hold no entry the editor could have typed\n"
            "  1 item repeats an entry stored before\n"
            "the sound items hold 2 entries\n");
  EXPECT_EQ(got.err, "");

  // Damage changes the status only under --check; other reports succeed and warn on standard
  // error, so the CSV stays usable. Slots number the entries kept, so K1A-40-CW is 2 although it
  // is the fifth item.
  got = RunTool({"--csv", "--share", address});
  EXPECT_EQ(got.status, kExitOk);
  EXPECT_EQ(got.out,
            "slot,entry,call,band,mode,station\r\n1,W1AW-80-CW,W1AW,80,CW,pos1\r\n"
            "2,K1A-40-CW,K1A,40,CW,\r\n");
  EXPECT_EQ(got.err, "tarnveld-list: " + address.substr(0, address.rfind('/')) +
                         "/FD: warning: the shared list is damaged (see --check); showing the 2 "
                         "entries its sound items hold\n");

  got = RunTool({"--summary", "--share", address});
  // The leading newline ties the match to the start of a line. The column is narrower than in the
  // first test because "station" itself is now the longest cell.
  EXPECT_NE(
      got.out.find("\nstation  entries\n(none)         1\npos1           1\nall            2\n"),
      std::string::npos)
      << got.out;
}

TEST(ListToolShare, AListNothingWasStoredInIsEmptyAndSaysSo) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  // Filling FD while asking for fd shows that list names differ by case; were they folded, the
  // count would be 1.
  Stored(server, "FD", "W1AW-80-CW", "pos1");
  const Answer got = RunTool({"--count", "--share", server.Address("fd")});
  EXPECT_EQ(got.status, kExitOk);
  EXPECT_EQ(got.out, "0\n");
  EXPECT_EQ(got.err, "tarnveld-list: " + server.Address("fd") +
                         ": warning: no entry is stored in the shared list fd\n");
}

TEST(ListToolShare, AServerThatCannotBeReadIsAnErrorOfItsOwn) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  const std::string address = server.Address("FD");
  // Killed before the tool runs, so the very first connection fails and no part of a report may
  // reach standard output.
  server.Kill();
  const Answer got = RunTool({"--share", address});
  EXPECT_EQ(got.status, kExitTrouble);
  EXPECT_EQ(got.out, "");
  EXPECT_TRUE(got.err.starts_with("tarnveld-list: " + address +
                                  ": the shared list's server cannot be reached"))
      << got.err;
}

// The built command, as an operator runs it: the password comes from the
// environment and is never shown.
TEST(ListToolShare, ThePasswordComesFromTheEnvironment) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server(RedisServer::Options{.password = "s3cret-pw", .more = {}});
  Stored(server, "FD", "W1AW-80-CW", "pos1");
  const struct {
    const char* environment;
    int status;
    std::string out;
    // An empty string means that standard error must be empty too, since every text starts with an
    // empty string; the comparison of the two empty() results below enforces it.
    std::string said;  // the start of standard error
  } cases[] = {
      {"TARNVELD_SHARE_PASSWORD=s3cret-pw", 0, "1\n", ""},
      {"TARNVELD_SHARE_PASSWORD=wrong-pw", 2, "", "tarnveld-list: " + server.Address("FD") + ": "},
      {"", 2, "", "tarnveld-list: " + server.Address("FD") + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment);
    // Both variables are removed first, so that values set in the shell running the tests cannot
    // decide a case; the case's own assignment then follows in the same env command.
    const testing::ShellRun got = testing::RunShell(
        std::string("env -u TARNVELD_SHARE_USER -u TARNVELD_SHARE_PASSWORD ") + c.environment +
        " '" TARNVELD_LIST_COMMAND "' --count --share " + server.Address("FD"));
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.out, c.out);
    const std::string& err = got.err;
    EXPECT_TRUE(err.starts_with(c.said)) << err;
    EXPECT_EQ(c.said.empty(), err.empty()) << err;
    // Searching for the part before the hyphen also catches a password that is shown cut short.
    EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
    EXPECT_EQ(err.find("wrong-pw"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace tarnveld::list_tool
