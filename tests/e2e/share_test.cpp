// Several positions, one list: tarnveld --share against a real redis-server,
// or a set of them watched by Sentinels, that each test starts on 127.0.0.1
// at free ports and stops by their pids. A test skips itself when
// redis-server (or redis-sentinel) is not installed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dupelist/dupe_list.hpp"
#include "dupelist/file_system.hpp"
#include "dupelist/list_file.hpp"
#include "dupelist/lookup.hpp"
#include "e2e/dialogue_screen.hpp"
#include "e2e/pty_session.hpp"
#include "share/contract.hpp"
#include "support/hosts_file.hpp"
#include "support/redis_server.hpp"
#include "support/redis_set.hpp"
#include "support/silent_name_server.hpp"
#include "support/slow_link.hpp"
#include "support/temp_dir.hpp"

namespace tarnveld::e2e {
namespace {

using tarnveld::testing::HostsFile;
using tarnveld::testing::RedisServer;
using tarnveld::testing::RedisSet;
using tarnveld::testing::SilentNameServer;
using tarnveld::testing::TempDir;
using namespace std::chrono_literals;

constexpr char kName[] = "FD-2026";
constexpr int kNoticeRow = 24;
// Long enough for a retry after the link has been down a while (at most
// 5 s apart) and a loaded machine.
constexpr Timeout kRelinkLimit{15000};

std::string Notice(const std::string& reason) {
  return "SHARED LIST: " + reason + " - WORKING ALONE";
}

// A server on 127.0.0.1 that is not Redis: to each connection it writes
// `answer` once (and closes it, when `close_after`) or, when it stays open,
// again for every chunk it reads.
class FakeServer {
 public:
  FakeServer(std::string answer, bool close_after)
      : answer_(std::move(answer)), close_after_(close_after) {
    listener_ = tarnveld::testing::ListenOnLoopback(&port_);
    // Serve() also reads the connections it keeps: accept must not wait.
    if (listener_ >= 0) fcntl(listener_, F_SETFL, O_NONBLOCK);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeServer() {
    stop_ = true;
    thread_.join();
    for (const int c : open_) close(c);
    close(listener_);
  }
  std::string Address() const { return "redis://127.0.0.1:" + std::to_string(port_) + "/" + kName; }

 private:
  void Serve() {
    while (!stop_) {
      const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c >= 0) {
        Answer(c);
        if (close_after_) {
          close(c);
        } else {
          open_.push_back(c);
        }
      }
      for (const int o : open_) {
        char buffer[4096];
        while (read(o, buffer, sizeof buffer) > 0) Answer(o);
      }
      std::this_thread::sleep_for(2ms);
    }
  }
  // The program may have closed its end already: that must not end the
  // test with SIGPIPE, as a plain write would under load.
  void Answer(int c) const { (void)!send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL); }

  const std::string answer_;
  const bool close_after_;
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> open_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The processor time `pid` has used so far, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command's name in parentheses: utime and stime are
  // the 12th and 13th of them.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i == 12) utime = std::stol(field);
    if (i == 13) stime = std::stol(field);
  }
  return utime + stime;
}

class ShareTest : public E2eTest {
 protected:
  // A position started in `dir` on the list kName at `address`, waiting
  // for its prompt.
  std::unique_ptr<PtySession> Position(const TempDir& dir, const std::string& address,
                                       const std::string& station,
                                       std::vector<std::string> environment = {},
                                       std::vector<std::string> more = {}) {
    SessionOptions options;
    options.directory = dir.path();
    options.args = {"--share", address, "--station", station};
    options.args.insert(options.args.end(), more.begin(), more.end());
    options.environment = std::move(environment);
    return Start(options);
  }

  // `entry` is in the journal in `dir`, within `limit`, while the position
  // there only waits.
  static ::testing::AssertionResult Journaled(const TempDir& dir, const std::string& entry,
                                              Timeout limit = kWaitLimit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::vector<std::uint8_t> bytes = dir.Read("TARNVELD.JNL");
      if (std::string(bytes.begin(), bytes.end()).find(entry) != std::string::npos) {
        return ::testing::AssertionSuccess();
      }
      if (std::chrono::steady_clock::now() >= give_up) {
        return ::testing::AssertionFailure()
               << "\"" << entry << "\" is not in " << dir.path() << "/TARNVELD.JNL";
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  static ::testing::AssertionResult NoticeShows(PtySession& s, const std::string& reason,
                                                Timeout limit = kRelinkLimit) {
    auto shown = s.WaitForText(kNoticeRow, 1, Notice(reason), limit);
    if (!shown) return shown;
    // Light red on blue from column 1, like the journal's notice.
    return s.screen().HasStyle(kNoticeRow, 1, static_cast<int>(Notice(reason).size()),
                               PcStyle(12, 1));
  }

  static ::testing::AssertionResult NoticeCleared(PtySession& s, Timeout limit = kRelinkLimit) {
    return s.WaitUntil([](const Snapshot& now) { return RowIsBlank(now, kNoticeRow); }, limit,
                       "row 24 to be cleared");
  }

  static void ExitOnly(PtySession& s) {
    s.SendKeys("EXIT ONLY\r");
    int code = -1;
    EXPECT_TRUE(s.WaitExit(&code));
    EXPECT_EQ(code, 0);
  }

  // NUMBER IN LIST on row 10 for a list of `count` entries: the number the
  // next one would get.
  static ::testing::AssertionResult CountShows(PtySession& s, int count) {
    const std::string shown = " " + std::to_string(count + 1) + " ";
    return s.WaitUntil(
        [&](const Snapshot& now) { return now.Row(10).find(shown) != std::string::npos; },
        kWaitLimit, "the count" + shown);
  }

  std::vector<std::string> Members(const RedisServer& server) const {
    return server.Members(share::EntriesKey(kName));
  }

  TempDir other_;
};

TEST_F(ShareTest, AnEntryStoredAtOnePositionIsADupeAtTheOtherAndInItsJournalSoonAfter) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  auto one = Position(dir_, server.Address(kName), "pos1");
  auto two = Position(other_, server.Address(kName), "pos2", {}, {"--partial"});
  EXPECT_TRUE(RowIsBlank(one->screen(), kNoticeRow));
  two->SendKeys("QX");
  ASSERT_TRUE(two->WaitUntil([](const Snapshot& s) { return PromptShows(s, "QX"); }));
  ASSERT_TRUE(Enter(*one, "QX7ZRK-80-CW"));
  // It reaches the other position while that one only waits at its prompt,
  // and with --partial is among the matches of what is typed there at once.
  EXPECT_TRUE(Journaled(other_, "QX7ZRK-80-CW"));
  EXPECT_TRUE(two->WaitForText(14, 10, "QX7ZRK-80-CW"));
  EXPECT_TRUE(PromptShows(two->screen(), "QX"));
  two->SendKeys("7ZRK-80-CW\r");
  EXPECT_TRUE(two->WaitForText(kMessageRow, kPromptColumn, DupeLine("QX7ZRK-80-CW")));
  EXPECT_TRUE(two->WaitUntil([](const Snapshot& s) { return PromptShows(s); }));
  // NUMBER IN LIST counts it.
  two->SendKeys("NUMBER IN LIST\r");
  EXPECT_TRUE(two->WaitForText(10, 48, " 2 "));
  EXPECT_EQ(Members(server), std::vector<std::string>{"QX7ZRK-80-CW"});
  ExitOnly(*one);
  ExitOnly(*two);
}

// An entry received is in the list at once and in the journal a little
// after; a position killed in between finds it again on the server at its
// next start.
TEST_F(ShareTest, AReceivedEntryKilledBeforeItsJournalComesBackFromTheServer) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  auto one = Position(dir_, server.Address(kName), "pos1");
  {
    auto two = Position(other_, server.Address(kName), "pos2", {}, {"--partial"});
    two->SendKeys("QX");
    ASSERT_TRUE(two->WaitUntil([](const Snapshot& s) { return PromptShows(s, "QX"); }));
    ASSERT_TRUE(Enter(*one, "QX7ZRK-80-CW"));
    ASSERT_TRUE(two->WaitForText(14, 10, "QX7ZRK-80-CW"));
    two->Signal(SIGKILL);
    int code = -1;
    two->WaitExit(&code);
  }
  auto again = Position(other_, server.Address(kName), "pos2");
  EXPECT_TRUE(ReportsDupe(*again, "QX7ZRK-80-CW"));
  ExitOnly(*again);
  ExitOnly(*one);
}

TEST_F(ShareTest, TheSameEntryAtTwoPositionsAtTheSameMomentIsStoredOnce) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  auto one = Position(dir_, server.Address(kName), "pos1");
  auto two = Position(other_, server.Address(kName), "pos2");
  constexpr int kTries = 12;
  for (int i = 0; i < kTries; ++i) {
    const std::string entry = "K" + std::to_string(i) + "ABC";
    const int bells = one->bells() + two->bells();
    // Typed, then Enter at both as close together as the harness can.
    one->SendKeys(entry);
    two->SendKeys(entry);
    ASSERT_TRUE(one->WaitUntil([&](const Snapshot& s) { return PromptShows(s, entry); }));
    ASSERT_TRUE(two->WaitUntil([&](const Snapshot& s) { return PromptShows(s, entry); }));
    one->SendKeys("\r");
    two->SendKeys("\r");
    // One of them reports the dupe: a bell before the report, one after,
    // then the next prompt.
    const auto give_up = std::chrono::steady_clock::now() + kWaitLimit;
    while (one->bells() + two->bells() < bells + 2 && std::chrono::steady_clock::now() < give_up) {
      one->PumpFor(2ms);
      two->PumpFor(2ms);
    }
    ASSERT_TRUE(one->WaitUntil([](const Snapshot& s) { return PromptShows(s); }));
    ASSERT_TRUE(two->WaitUntil([](const Snapshot& s) { return PromptShows(s); }));
    one->PumpFor(10ms);
    two->PumpFor(10ms);
    EXPECT_EQ(one->bells() + two->bells(), bells + 2) << entry;
  }
  EXPECT_EQ(Members(server).size(), static_cast<std::size_t>(kTries));
  EXPECT_EQ(server.LogEntries(share::LogKey(kName)).size(), static_cast<std::size_t>(kTries));
  ExitOnly(*one);
  ExitOnly(*two);
}

// The server killed while two positions work, then started again, with its
// data or empty: alone, each position's own list answers; linked again, the
// server and both positions hold every entry stored on either side.
TEST_F(ShareTest, AServerKilledAndRestartedWithItsDataOrEmptyLosesNothing) {
  TARNVELD_NEED_REDIS_SERVER();
  const struct {
    const char* what;
    bool append_only;  // the server keeps its data on the disk
    bool keep_data;    // and is started again on it
  } cases[] = {
      {"with its data", true, true},
      {"empty", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir_one, dir_two;
    RedisServer server(RedisServer::Options{c.append_only, {}, {}});
    auto one = Position(dir_one, server.Address(kName), "pos1");
    auto two = Position(dir_two, server.Address(kName), "pos2");
    ASSERT_TRUE(Enter(*one, "A1"));
    ASSERT_TRUE(Journaled(dir_two, "A1"));
    ASSERT_TRUE(Enter(*two, "B1"));
    server.Kill();
    EXPECT_TRUE(NoticeShows(*one, "LINK LOST", kWaitLimit) ||
                NoticeShows(*one, "UNREACHABLE", kWaitLimit));
    ASSERT_TRUE(Enter(*one, "A2"));
    ASSERT_TRUE(ReportsDupe(*two, "A1"));
    ASSERT_TRUE(Enter(*two, "B2"));
    EXPECT_TRUE(NoticeShows(*one, "UNREACHABLE"));
    EXPECT_TRUE(NoticeShows(*two, "UNREACHABLE"));
    server.Start(c.keep_data);
    EXPECT_TRUE(NoticeCleared(*one));
    EXPECT_TRUE(NoticeCleared(*two));
    EXPECT_TRUE(Journaled(dir_one, "B2", kRelinkLimit));
    EXPECT_TRUE(Journaled(dir_two, "A2", kRelinkLimit));
    EXPECT_EQ(Members(server), (std::vector<std::string>{"A1", "A2", "B1", "B2"}));
    ASSERT_TRUE(ReportsDupe(*two, "A2"));
    ExitOnly(*one);
    ExitOnly(*two);
  }
}

TEST_F(ShareTest, APositionThatStoredAloneBeforeLinkingOffersItsEntries) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  server.Stop();
  auto one = Position(dir_, server.Address(kName), "pos1");
  EXPECT_TRUE(NoticeShows(*one, "UNREACHABLE", kWaitLimit));
  ASSERT_TRUE(Enter(*one, "EARLY-1"));
  ASSERT_TRUE(Enter(*one, "EARLY-2"));
  server.Start(false);
  EXPECT_TRUE(NoticeCleared(*one));
  EXPECT_EQ(Members(server), (std::vector<std::string>{"EARLY-1", "EARLY-2"}));
  ExitOnly(*one);
}

TEST_F(ShareTest, AReplacementPositionInAnEmptyDirectoryReceivesTheWholeList) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  {
    // EXIT ONLY cannot take back what the shared list holds.
    auto one = Position(dir_, server.Address(kName), "pos1");
    for (const char* entry : {"R1", "R2", "R3"}) ASSERT_TRUE(Enter(*one, entry));
    ExitOnly(*one);
  }
  SessionOptions options;
  options.directory = other_.path();
  options.args = {"--share", server.Address(kName), "--station", "pos9"};
  PtySession two(options);
  EXPECT_TRUE(two.WaitForText(10, 31, "RECEIVED 3 ENTRIES FROM THE SHARED LIST"));
  EXPECT_TRUE(two.WaitUntil([](const Snapshot& s) { return PromptShows(s); }));
  EXPECT_TRUE(ReportsDupe(two, "R2"));
  two.SendKeys("EXIT AND SAVE\r");
  int code = -1;
  ASSERT_TRUE(two.WaitExit(&code));
  // A position that lacks nothing shows nothing at the start.
  PtySession three(options);
  std::atomic<bool> shown{false};
  three.SetObserver([&](const Snapshot& s) {
    if (s.Contains("RECEIVED")) shown = true;
  });
  EXPECT_TRUE(three.WaitUntil([](const Snapshot& s) { return PromptShows(s); }));
  EXPECT_TRUE(ReportsDupe(three, "R1"));
  EXPECT_FALSE(shown);
  ExitOnly(three);
}

TEST_F(ShareTest, AListFullAcrossPositionsRefusesTheNextEntry) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  for (int i = 0; i < share::kSharedCapacity; ++i) {
    server.Command({"EVAL", std::string(share::kStoreScript), "2", share::EntriesKey(kName),
                    share::LogKey(kName), "E" + std::to_string(i), "pos" + std::to_string(i % 3),
                    std::to_string(share::kSharedCapacity)});
  }
  auto one = Position(dir_, server.Address(kName), "pos1");
  one->SendKeys("ONE MORE\r");
  EXPECT_TRUE(one->WaitForText(kMessageRow, kPromptColumn, std::string(kFullText)));
  EXPECT_TRUE(one->WaitUntil([](const Snapshot& s) { return PromptShows(s); }));
  EXPECT_TRUE(ReportsDupe(*one, "E" + std::to_string(share::kSharedCapacity - 1)));
  EXPECT_EQ(Members(server).size(), static_cast<std::size_t>(share::kSharedCapacity));
  ExitOnly(*one);
}

// What the server stores, the position stores too: a position that holds
// the empty entry, which is not shared, still has room for every entry the
// shared list takes, and the shared list then refuses the next as the local
// list does.
TEST_F(ShareTest, WhatTheServerStoresFitsInTheLocalListBesideTheEmptyEntry) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  for (int i = 0; i + 1 < share::kSharedCapacity; ++i) {
    server.Command({"EVAL", std::string(share::kStoreScript), "2", share::EntriesKey(kName),
                    share::LogKey(kName), "E" + std::to_string(i), "pos9",
                    std::to_string(share::kSharedCapacity)});
  }
  auto one = Position(dir_, server.Address(kName), "pos1");
  // The empty entry, here alone.
  one->SendKeys("\r");
  one->SendKeys("NUMBER IN LIST\r");
  EXPECT_TRUE(CountShows(*one, share::kSharedCapacity));
  ASSERT_TRUE(one->WaitUntil([](const Snapshot& s) { return PromptShows(s); }));
  ASSERT_TRUE(Enter(*one, "STORED-LAST"));
  one->SendKeys("NUMBER IN LIST\r");
  EXPECT_TRUE(CountShows(*one, kMaxEntries));
  ASSERT_TRUE(one->WaitUntil([](const Snapshot& s) { return PromptShows(s); }));
  one->SendKeys("REFUSED\r");
  EXPECT_TRUE(one->WaitForText(kMessageRow, kPromptColumn, std::string(kFullText)));
  EXPECT_TRUE(one->WaitUntil([](const Snapshot& s) { return PromptShows(s); }));
  EXPECT_TRUE(ReportsDupe(*one, "STORED-LAST"));
  const std::vector<std::string> members = Members(server);
  EXPECT_EQ(members.size(), static_cast<std::size_t>(share::kSharedCapacity));
  EXPECT_TRUE(std::count(members.begin(), members.end(), "STORED-LAST"));
  EXPECT_FALSE(std::count(members.begin(), members.end(), "REFUSED"));
  ExitOnly(*one);
}

TEST_F(ShareTest, AWrongPasswordAnUnknownHostAndAPortThatIsNotRedis) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server(RedisServer::Options{false, "s3cret", {}});
  {
    auto s = Position(dir_, server.Address(kName), "pos1", {"TARNVELD_SHARE_PASSWORD=wrong"});
    EXPECT_TRUE(NoticeShows(*s, "PASSWORD REFUSED", kWaitLimit));
    ASSERT_TRUE(Enter(*s, "ALONE"));
    ASSERT_TRUE(ReportsDupe(*s, "ALONE"));
    ExitOnly(*s);
  }
  {
    TempDir dir;
    auto s = Position(dir, server.Address(kName), "pos1", {"TARNVELD_SHARE_PASSWORD=s3cret"});
    EXPECT_TRUE(RowIsBlank(s->screen(), kNoticeRow));
    ASSERT_TRUE(Enter(*s, "LINKED"));
    EXPECT_EQ(Members(server), std::vector<std::string>{"LINKED"});
    ExitOnly(*s);
  }
  {
    TempDir dir;
    auto s = Position(dir, "redis://no-such-host.invalid/FD", "pos1");
    EXPECT_TRUE(NoticeShows(*s, "UNKNOWN HOST", kWaitLimit));
    ExitOnly(*s);
  }
  {
    TempDir dir;
    const FakeServer web("HTTP/1.1 400 Bad Request\r\n\r\n", true);
    auto s = Position(dir, web.Address(), "pos1");
    EXPECT_TRUE(NoticeShows(*s, "NOT A REDIS SERVER", kWaitLimit));
    ExitOnly(*s);
  }
}

TEST_F(ShareTest, AReplyThatIsNotWhatTheScriptReturnsEndsTheLinkNotTheRun) {
  // Redis's protocol, but "OK" to everything: no script loads.
  const FakeServer ok("+OK\r\n", false);
  auto s = Position(dir_, ok.Address(), "pos1");
  EXPECT_TRUE(NoticeShows(*s, "BAD REPLY", kWaitLimit));
  ASSERT_TRUE(Enter(*s, "STILL HERE"));
  ASSERT_TRUE(ReportsDupe(*s, "STILL HERE"));
  ExitOnly(*s);
}

TEST_F(ShareTest, AnAnswerLaterThanHalfASecondLeavesThePositionToWorkAlone) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  auto one = Position(dir_, server.Address(kName), "pos1");
  server.Freeze();
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(Enter(*one, "FROZEN"));
  const auto answered = std::chrono::steady_clock::now() - sent;
  EXPECT_GE(answered, 500ms);
  EXPECT_LT(answered, 2000ms) << "the position must not wait on the server much past 0.5 s";
  EXPECT_TRUE(NoticeShows(*one, "NO ANSWER", kWaitLimit));
  ASSERT_TRUE(ReportsDupe(*one, "FROZEN"));
  // Meanwhile it retries: each connection is made (the kernel takes it for
  // the stopped server) and its catch-up goes unanswered, in the background.
  // Typing never waits on that.
  std::string typed;
  std::chrono::steady_clock::duration slowest{};
  for (int i = 0; i < 18; ++i) {
    const char key = static_cast<char>('A' + i);
    typed += key;
    const auto key_sent = std::chrono::steady_clock::now();
    one->SendKeys(std::string(1, key));
    ASSERT_TRUE(one->WaitUntil([&](const Snapshot& now) { return PromptShows(now, typed); }));
    slowest = std::max(slowest, std::chrono::steady_clock::now() - key_sent);
    one->PumpFor(250ms);
  }
  EXPECT_LT(slowest, 250ms) << "a key waited on the background link-up";
  one->SendKeys(std::string(typed.size(), '\x7f'));
  ASSERT_TRUE(one->WaitUntil([](const Snapshot& now) { return PromptShows(now); }));
  server.Thaw();
  EXPECT_TRUE(NoticeCleared(*one));
  EXPECT_EQ(Members(server), std::vector<std::string>{"FROZEN"});
  ExitOnly(*one);
}

TEST_F(ShareTest, AServerThatNeverAnswersAtTheStartHoldsThePositionBackHalfASecond) {
  const FakeServer silent("", false);
  const auto start = std::chrono::steady_clock::now();
  auto s = Position(dir_, silent.Address(), "pos1");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
  EXPECT_TRUE(NoticeShows(*s, "NO ANSWER", kWaitLimit));
  ASSERT_TRUE(Enter(*s, "ALONE"));
  ExitOnly(*s);
}

// A hang-up or a termination while the start waits for a server that does
// not answer ends the run at once, not when the start's wait is over.
// A server that answers every command 0.45 s late, inside the answer time,
// and a full list held: the prompt comes within a second, the catch-up goes
// on behind it, and the position then links with every entry it can share
// on the server.
TEST_F(ShareTest, AFullListOnASlowServerReachesThePromptWithinASecond) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  {
    auto full = std::make_unique<DupeList>();
    full->Initialize();
    for (int i = 0; i < kMaxEntries; ++i) {
      ASSERT_EQ(AddEntry(*full, MakeEntryKey("HELD-" + std::to_string(i))), AddResult::kStored);
    }
    PosixFileSystem fs;
    ASSERT_FALSE(SaveList(fs, dir_.path(), *full));
  }
  const testing::SlowLink slow(server.port(), 450ms);
  const auto began = std::chrono::steady_clock::now();
  auto one =
      Position(dir_, "redis://127.0.0.1:" + std::to_string(slow.port()) + "/" + kName, "pos1");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
  EXPECT_TRUE(RowIsBlank(one->screen(), kNoticeRow));
  // The keys are read meanwhile: a dupe is answered from the list at once.
  ASSERT_TRUE(ReportsDupe(*one, "HELD-7"));
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (Members(server).size() < static_cast<std::size_t>(share::kSharedCapacity) &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(Members(server).size(), static_cast<std::size_t>(share::kSharedCapacity));
  ExitOnly(*one);
}

TEST_F(ShareTest, ASignalDuringTheStartEndsTheRunAtOnce) {
  for (const int signo : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(signo);
    const FakeServer silent("", false);
    SessionOptions options;
    options.directory = dir_.path();
    options.args = {"--share", silent.Address(), "--station", "pos1"};
    PtySession s(options);
    // Well into the start's wait, which lasts half a second.
    std::this_thread::sleep_for(150ms);
    const auto sent = std::chrono::steady_clock::now();
    s.Signal(signo);
    int code = -1;
    EXPECT_TRUE(s.WaitExit(&code));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 250ms);
  }
}

TEST_F(ShareTest, AnIdleLinkedPositionUsesNoProcessorTime) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  auto one = Position(dir_, server.Address(kName), "pos1");
  ASSERT_TRUE(Enter(*one, "WARM"));
  const long before = CpuTicks(one->pid());
  one->PumpFor(2000ms);
  const long after = CpuTicks(one->pid());
  // A tick is 10 ms; waiting in poll() costs none.
  EXPECT_LE(after - before, 1) << "ticks of processor time while idle for 2 s";
  EXPECT_TRUE(RowIsBlank(one->screen(), kNoticeRow));
  ExitOnly(*one);
}

TEST_F(ShareTest, EntriesInTheListThatTheEditorCouldNotHaveMadeAreIgnoredAndCounted) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  const std::string log = share::LogKey(kName);
  server.Command({"XADD", log, "*", "entry", "GOOD-1", "station", "pos2"});
  server.Command({"XADD", log, "*", "entry", "\x1b[2J\x1b]0;pwned\x07", "station", "evil"});
  server.Command({"XADD", log, "*", "entry", std::string(21, 'W'), "station", "evil"});
  auto one = Position(dir_, server.Address(kName), "pos1");
  ASSERT_TRUE(ReportsDupe(*one, "GOOD-1"));
  // One more while it waits, among good ones.
  server.Command({"XADD", log, "*", "entry", "under_score", "station", "evil"});
  server.Command({"XADD", log, "*", "entry", "GOOD-2", "station", "pos2"});
  EXPECT_TRUE(Journaled(dir_, "GOOD-2"));
  EXPECT_FALSE(one->screen().Contains("pwned"));
  EXPECT_FALSE(one->screen().Contains("under_score"));
  one->SendKeys("EXIT ONLY\r");
  int code = -1;
  ASSERT_TRUE(one->WaitExit(&code));
  EXPECT_EQ(code, 0);
  EXPECT_NE(one->output().find("tarnveld: 3 entries from the shared list ignored: not what the "
                               "entry editor can type"),
            std::string::npos);
  EXPECT_EQ(one->output().find("pwned"), std::string::npos);
}

TEST_F(ShareTest, AMalformedAddressEndsWithStatus2BeforeTheScreenIsTouched) {
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"--share", "redis://op:s3cret@10.0.0.5/FD"},
       "tarnveld: the shared list's address holds a password: give it in "
       "TARNVELD_SHARE_PASSWORD instead"},
      {{"--share", "redis://10.0.0.5/bad name"},
       "tarnveld: the shared list's name must be 1 to 64 of the letters, the digits and . _ -"},
      {{"--share", "redis://10.0.0.5/FD", "--station", "a:b"},
       "tarnveld: the station id must be 1 to 64 of the letters, the digits and . _ -"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_line);
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const PlainRun run = RunWithoutTerminal(dir_.path(), null, c.args);
    close(null);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first_line);
    EXPECT_EQ(run.err.find("s3cret"), std::string::npos);
    EXPECT_TRUE(run.out.empty());
    EXPECT_TRUE(dir_.Names().empty());
  }
}

TEST_F(ShareTest, ANameInTheHostsFileLinks) {
  TARNVELD_NEED_REDIS_SERVER();
  HostsFile hosts;
  TARNVELD_NEED_HOSTS_FILE(hosts);
  RedisServer server;
  auto s = Position(dir_,
                    std::string("redis://") + testing::kHostsFileName + ":" +
                        std::to_string(server.port()) + "/" + kName,
                    "pos1");
  EXPECT_TRUE(RowIsBlank(s->screen(), kNoticeRow));
  ASSERT_TRUE(Enter(*s, "LINKED"));
  EXPECT_EQ(Members(server), std::vector<std::string>{"LINKED"});
  ExitOnly(*s);
}

// The name server has gone: the prompt came after 20 s, and every retry's
// lookup froze the keys for as long.
TEST_F(ShareTest, ASilentNameServerHoldsNeitherThePromptNorTheKeys) {
  SilentNameServer dns;
  TARNVELD_NEED_SILENT_NAME_SERVER(dns);
  using Clock = std::chrono::steady_clock;
  auto began = Clock::now();
  auto s = Position(dir_, std::string("redis://") + testing::kSilentHostName + "/" + kName, "pos1");
  EXPECT_LT(Clock::now() - began, 2s);
  EXPECT_TRUE(NoticeShows(*s, "NO DNS ANSWER", kWaitLimit));
  // Past the lookup's own bound (5 s) and into the retries' lookups.
  for (int i = 0; i < 8; ++i) {
    const std::string entry = "K" + std::to_string(i) + "ABC";
    const auto typed = Clock::now();
    ASSERT_TRUE(Enter(*s, entry));
    EXPECT_LT(Clock::now() - typed, 1s) << entry;
    std::this_thread::sleep_for(1s);
  }
  EXPECT_TRUE(NoticeShows(*s, "NO DNS ANSWER", kWaitLimit));
  began = Clock::now();
  ExitOnly(*s);
  EXPECT_LT(Clock::now() - began, 2s);
}

// Through Sentinels: a master, two replicas and three Sentinels on the
// loopback (support/redis_set.hpp).
class SentinelShareTest : public ShareTest {
 protected:
  std::vector<std::string> MembersAt(RedisServer& server) const {
    return server.Members(share::EntriesKey(kName));
  }
  TempDir third_;
};

TEST_F(SentinelShareTest, TwoPositionsTypingThroughAFailoverLinkAgainAndLoseNothing) {
  TARNVELD_NEED_REDIS_SENTINEL();
  RedisSet set;
  auto one = Position(dir_, set.Address(kName), "pos1");
  auto two = Position(other_, set.Address(kName), "pos2");
  EXPECT_TRUE(RowIsBlank(one->screen(), kNoticeRow));
  ASSERT_TRUE(Enter(*one, "QX7ZRK-80-CW"));
  ASSERT_TRUE(ReportsDupe(*two, "QX7ZRK-80-CW"));
  std::vector<std::string> typed_at_one{"QX7ZRK-80-CW"}, typed_at_two;
  int n = 0;
  const auto type = [&] {
    const std::string a = "A" + std::to_string(n), b = "B" + std::to_string(n);
    ++n;
    EXPECT_TRUE(Enter(*one, a));
    EXPECT_TRUE(Enter(*two, b));
    typed_at_one.push_back(a);
    typed_at_two.push_back(b);
  };
  type();
  set.server(0).Kill();
  // They type on through the switch; both link again by themselves.
  int promoted = -1;
  auto named = std::chrono::steady_clock::now();
  const auto give_up = named + 20s;
  while (std::chrono::steady_clock::now() < give_up) {
    type();
    if (promoted <= 0 && (promoted = set.Master()) > 0) named = std::chrono::steady_clock::now();
    if (promoted > 0 && RowIsBlank(one->screen(), kNoticeRow) &&
        RowIsBlank(two->screen(), kNoticeRow)) {
      break;
    }
    one->PumpFor(100ms);
    two->PumpFor(100ms);
  }
  ASSERT_GT(promoted, 0) << "the Sentinels did not promote a replica";
  EXPECT_TRUE(NoticeCleared(*one, 3000ms));
  EXPECT_TRUE(NoticeCleared(*two, 3000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - named, 4s);
  type();
  // Everything typed at each is in the other's list: a dupe there.
  for (const std::string& e : typed_at_one) EXPECT_TRUE(Journaled(other_, e, kRelinkLimit)) << e;
  for (const std::string& e : typed_at_two) EXPECT_TRUE(Journaled(dir_, e, kRelinkLimit)) << e;
  EXPECT_TRUE(ReportsDupe(*two, typed_at_one[typed_at_one.size() / 2]));
  EXPECT_TRUE(ReportsDupe(*one, typed_at_two.back()));
  // A position started now receives it all.
  const std::size_t all = typed_at_one.size() + typed_at_two.size();
  EXPECT_EQ(MembersAt(set.server(promoted)).size(), all);
  SessionOptions options;
  options.directory = third_.path();
  options.args = {"--share", set.Address(kName), "--station", "pos3"};
  PtySession three(options);
  EXPECT_TRUE(three.WaitForText(
      10, 31, "RECEIVED " + std::to_string(all) + " ENTRIES FROM THE SHARED LIST"));
  EXPECT_TRUE(three.WaitUntil([](const Snapshot& s) { return PromptShows(s); }));
  EXPECT_TRUE(ReportsDupe(three, typed_at_two.front()));
  ExitOnly(*one);
  ExitOnly(*two);
  ExitOnly(three);
}

TEST_F(SentinelShareTest, StartedWhileTheMasterIsDeadThenTheOldMasterBackTakesNothingNew) {
  TARNVELD_NEED_REDIS_SENTINEL();
  RedisSet set;
  {
    auto before = Position(third_, set.Address(kName), "pos0");
    ASSERT_TRUE(Enter(*before, "BEFORE"));
    ExitOnly(*before);
  }
  set.server(0).Kill();
  auto one = Position(dir_, set.Address(kName), "pos1");
  EXPECT_TRUE(NoticeShows(*one, "UNREACHABLE", kWaitLimit));
  ASSERT_TRUE(Enter(*one, "ALONE"));
  EXPECT_TRUE(NoticeCleared(*one));
  EXPECT_TRUE(Journaled(dir_, "BEFORE", kWaitLimit));
  // After the switch: every Sentinel names the new master. One that has
  // not yet heard of it would name the old one once it is back, and with
  // most of them behind, no position could know better.
  const int promoted = set.AwaitFailoverFrom(0, 15s);
  ASSERT_GT(promoted, 0);
  // The old master back with its data: a master by itself, until the
  // Sentinels make it a replica. The positions go on with the new one.
  set.server(0).Start(true);
  auto two = Position(other_, set.Address(kName), "pos2");
  EXPECT_TRUE(NoticeCleared(*two));
  ASSERT_TRUE(Enter(*two, "AFTER"));
  ASSERT_TRUE(ReportsDupe(*two, "ALONE"));
  ASSERT_TRUE(ReportsDupe(*one, "AFTER")) << set.Describe(share::EntriesKey(kName));
  // The Sentinels take some 10 s to notice it (their INFO of a replica).
  ASSERT_TRUE(set.AwaitReplica(0, 30s)) << set.Describe(share::EntriesKey(kName));
  const std::vector<std::string> now = MembersAt(set.server(promoted));
  EXPECT_EQ(now, (std::vector<std::string>{"AFTER", "ALONE", "BEFORE"}));
  for (const std::string& e : MembersAt(set.server(0))) {
    EXPECT_TRUE(std::find(now.begin(), now.end(), e) != now.end()) << e;
  }
  ExitOnly(*one);
  ExitOnly(*two);
}

TEST_F(SentinelShareTest, OneSentinelDownNoneAnsweringAndNoneKnowingTheMaster) {
  TARNVELD_NEED_REDIS_SENTINEL();
  RedisSet set;
  set.sentinel(0).Kill();
  auto one = Position(dir_, set.Address(kName), "pos1");
  EXPECT_TRUE(RowIsBlank(one->screen(), kNoticeRow));
  ASSERT_TRUE(Enter(*one, "LINKED"));
  EXPECT_EQ(MembersAt(set.server(0)), std::vector<std::string>{"LINKED"});

  const std::string address = set.Address(kName);
  auto two = Position(other_, address.substr(0, address.find('#')) + "#elsewhere", "pos2");
  EXPECT_TRUE(NoticeShows(*two, "MASTER UNKNOWN", kWaitLimit));
  ExitOnly(*two);

  int silent_port = 0;
  const int silent = tarnveld::testing::ListenOnLoopback(&silent_port);
  auto three =
      Position(third_, set.AddressOf({set.sentinel(0).port(), silent_port}, kName), "pos3");
  EXPECT_TRUE(NoticeShows(*three, "NO SENTINEL ANSWERS", kWaitLimit));
  // Working alone, it answers keys at once.
  ASSERT_TRUE(Enter(*three, "ALONE"));
  ExitOnly(*three);
  close(silent);
  ExitOnly(*one);
}

}  // namespace
}  // namespace tarnveld::e2e
