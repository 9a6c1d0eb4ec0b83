// tarnveld --share against a real redis-server run with the configuration
// that the package ships (examples/tarnveld-redis.conf), edited with the
// README's own lines: what the positions stored is all there, with the
// station that stored it, after every position has ended and the server
// was killed and started again. The server listens on 127.0.0.1 at a free
// port (the file's bind and port lines dropped for it) and is stopped by its
// pid. A test skips itself when redis-server is not installed.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "e2e/dialogue_screen.hpp"
#include "e2e/pty_session.hpp"
#include "share/contract.hpp"
#include "support/redis_server.hpp"
#include "support/shell_command.hpp"
#include "support/temp_dir.hpp"

namespace tarnveld::e2e {
namespace {

using tarnveld::testing::RedisServer;
using tarnveld::testing::RunShell;
using tarnveld::testing::ShellRun;
using tarnveld::testing::TempDir;

constexpr char kName[] = "field-day";
constexpr int kNoticeRow = 24;
// Characters that a sed line or the shell would mangle.
constexpr char kPassword[] = "p&ss/w rd \"'\\x";

class ShippedConfigTest : public E2eTest {
 protected:
  void SetUp() override {
    TARNVELD_NEED_REDIS_SERVER();
    // The administrator's password as the README makes it, and the file
    // with the README's two edits; then the test's loopback and port.
    const std::string conf = server_dir_.File("tarnveld.conf");
    const std::string pass = server_dir_.File("tarnveld-server.pass");
    server_dir_.Write("pw", std::vector<std::uint8_t>(kPassword, kPassword + sizeof kPassword - 1));
    const ShellRun edit = RunShell(
        "set -e; head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \\n' >'" + pass + "'\n" +
        "cp '" TARNVELD_EXAMPLES "/tarnveld-redis.conf' '" + conf + "'\n" +
        "sed -i \"s/#SERVER-PASSWORD-SHA256/#$(tr -d '\\n' <'" + pass +
        "' | sha256sum | cut -c1-64)/\" '" + conf + "'\n" + "pw=$(cat '" + server_dir_.File("pw") +
        "')\n" +
        "sed -i \"s/#POSITIONS-PASSWORD-SHA256/#$(printf %s \"$pw\" | sha256sum | cut -c1-64)/\" "
        "'" +
        conf + "'\n" + "sed -i '/^bind /d; /^port /d' '" + conf + "'\n" + "cat '" + pass + "'");
    ASSERT_EQ(edit.status, 0) << edit.err;
    ASSERT_EQ(edit.out.size(), 36u) << edit.out;
    server_ = std::make_unique<RedisServer>(
        RedisServer::Options{.password = edit.out, .more = {"--include", conf}});
  }

  std::unique_ptr<PtySession> Position(const TempDir& dir, const std::string& station,
                                       std::vector<std::string> environment) {
    SessionOptions options;
    options.directory = dir.path();
    options.args = {"--share", server_->Address(kName), "--station", station};
    options.environment = std::move(environment);
    return Start(options);
  }
  std::unique_ptr<PtySession> Position(const TempDir& dir, const std::string& station) {
    return Position(dir, station,
                    {std::string(share::kUserVariable) + "=tarnveld",
                     std::string(share::kPasswordVariable) + "=" + kPassword});
  }

  // tarnveld-list --share with `more`, as the user tarnveld.
  ShellRun ListTool(const std::string& more) const {
    return RunShell(std::string(share::kUserVariable) + "=tarnveld " + share::kPasswordVariable +
                    "=\"$(cat '" + server_dir_.File("pw") +
                    "')\" '" TARNVELD_LIST_COMMAND "' --share " + server_->Address(kName) + " " +
                    more);
  }

  static void ExitOnly(PtySession& s) {
    s.SendKeys("EXIT ONLY\r");
    int code = -1;
    EXPECT_TRUE(s.WaitExit(&code));
    EXPECT_EQ(code, 0);
  }

  TempDir server_dir_;
  TempDir other_;
  std::unique_ptr<RedisServer> server_;
};

TEST_F(ShippedConfigTest, EveryEntryAndItsStationSurviveTheServersRestart) {
  {
    auto one = Position(dir_, "pos1");
    auto two = Position(other_, "pos2");
    ASSERT_TRUE(Enter(*one, "W1AW-80-CW"));
    ASSERT_TRUE(Enter(*two, "K9XYZ-20-SSB"));
    ASSERT_TRUE(Enter(*one, "AA1A-40-CW"));
    // Stored on the server, not alone: a dupe at the other position.
    ASSERT_TRUE(ReportsDupe(*two, "W1AW-80-CW"));
    ASSERT_TRUE(ReportsDupe(*one, "K9XYZ-20-SSB"));
    ExitOnly(*one);
    ExitOnly(*two);
  }
  server_->Kill();
  server_->Start(true);
  std::ifstream in(server_->directory() + "/redis.log");
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(said.find("CRITICAL"), std::string::npos) << said;

  // Each entry with the station that stored it, in the order stored (CSV
  // lines end in CR LF).
  const ShellRun csv = ListTool("--csv");
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "slot,entry,call,band,mode,station\r\n"
            "1,W1AW-80-CW,W1AW,80,CW,pos1\r\n"
            "2,K9XYZ-20-SSB,K9XYZ,20,SSB,pos2\r\n"
            "3,AA1A-40-CW,AA1A,40,CW,pos1\r\n");

  // A position started afresh receives the whole list.
  TempDir fresh;
  auto three = Position(fresh, "pos3");
  for (const char* entry : {"W1AW-80-CW", "K9XYZ-20-SSB", "AA1A-40-CW"}) {
    ASSERT_TRUE(ReportsDupe(*three, entry));
  }
  ExitOnly(*three);
}

TEST_F(ShippedConfigTest, TheFilePinsTheScriptThatStores) {
  // The user tarnveld may run one script, named by its SHA-1: a store
  // script changed without the file is refused (NOT PERMITTED) by every
  // server set up from it.
  const std::string digest = server_->Command({"SCRIPT", "LOAD", std::string(share::kStoreScript)});
  EXPECT_EQ(digest, share::kStoreScriptDigest) << "kStoreScriptDigest must be the script's SHA-1";
  std::ifstream in(TARNVELD_EXAMPLES "/tarnveld-redis.conf");
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(file.find(" +evalsha|" + digest + " "), std::string::npos)
      << "examples/tarnveld-redis.conf must permit +evalsha|" << digest;
}

TEST_F(ShippedConfigTest, AServerThatLostTheScriptIsGivenItAgainByItsDigest) {
  // The user may run no EVAL: a position whose server lost its scripts
  // (SCRIPT FLUSH, or a restart under a linked position's feet) loads the
  // script again and stores by its digest, still linked.
  auto one = Position(dir_, "pos1");
  auto two = Position(other_, "pos2");
  ASSERT_TRUE(Enter(*one, "W1AW-80-CW"));
  server_->Command({"SCRIPT", "FLUSH"});
  ASSERT_TRUE(Enter(*one, "K9XYZ-20-SSB"));
  EXPECT_TRUE(RowIsBlank(one->screen(), kNoticeRow)) << one->screen().Dump();
  ASSERT_TRUE(ReportsDupe(*two, "K9XYZ-20-SSB"));
  ExitOnly(*one);
  ExitOnly(*two);
}

TEST_F(ShippedConfigTest, NoPasswordGivenNamesTheVariables) {
  auto s = Position(dir_, "pos1", {});
  EXPECT_TRUE(s->WaitForText(
      kNoticeRow, 1,
      "SHARED LIST: SET TARNVELD_SHARE_USER, TARNVELD_SHARE_PASSWORD - WORKING ALONE"));
  ExitOnly(*s);
  const ShellRun run = RunShell("'" TARNVELD_LIST_COMMAND "' --share " + server_->Address(kName));
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find(share::kPasswordVariable), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(share::kUserVariable), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tarnveld::e2e
