// The link of a position to a real redis-server: what an offer answers,
// entries stored elsewhere arriving through the wait, working alone while
// the server is away, and the catch-up when it is back.

#include "share/redis_shared_list.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "share/contract.hpp"
#include "support/redis_server.hpp"

namespace tarnveld::share {
namespace {

using Answer = SharedList::Answer;
using tarnveld::testing::RedisServer;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ShareAddress At(const RedisServer& server) {
  return ShareAddress{"127.0.0.1", server.port(), "FD"};
}

// Waits as the program does, on the link's descriptor and time alone, until
// `done` holds or `limit` has passed; gathers what is received.
bool WaitUntil(SharedList& link, std::vector<std::string>& received,
               const std::function<bool()>& done, std::chrono::milliseconds limit = 8s) {
  const auto gather_then_done = [&] {
    for (std::string& e : link.TakeReceived()) received.push_back(std::move(e));
    return done();
  };
  return ServiceUntil(link, gather_then_done, Clock::now() + limit) == Served::kDone;
}

bool Has(const std::vector<std::string>& v, const std::string& e) {
  return std::find(v.begin(), v.end(), e) != v.end();
}

TEST(RedisSharedList, OffersAreAnsweredAndEntriesArriveAtTheOtherPosition) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  RedisSharedList one(At(server), {}, "pos1");
  RedisSharedList two(At(server), {}, "pos2");
  one.Start({}, 0);
  two.Start({}, 0);
  EXPECT_EQ(one.alone_reason(), "");
  EXPECT_EQ(one.Offer("QX7ZRK-80-CW"), Answer::kStored);
  EXPECT_EQ(two.Offer("QX7ZRK-80-CW"), Answer::kDupe);
  std::vector<std::string> at_two;
  EXPECT_TRUE(WaitUntil(two, at_two, [&] { return Has(at_two, "QX7ZRK-80-CW"); }));
  EXPECT_EQ(server.LogEntries(LogKey("FD")), (std::vector<std::string>{"QX7ZRK-80-CW"}));
  EXPECT_EQ(server.Command({"XRANGE", LogKey("FD"), "-", "+"}).find("pos2"), std::string::npos);
}

TEST(RedisSharedList, AStartOffersWhatIsHeldAndReceivesTheWholeList) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  RedisSharedList one(At(server), {}, "pos1");
  one.Start({"A", "B"}, 0);
  RedisSharedList two(At(server), {}, "pos2");
  two.Start({"B", "C"}, 0);
  EXPECT_EQ(two.TakeReceived(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(server.Members(EntriesKey("FD")), (std::vector<std::string>{"A", "B", "C"}));
}

TEST(RedisSharedList, AFullListRefuses) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  std::vector<std::string> held;
  for (int i = 0; i < kSharedCapacity; ++i) held.push_back("E" + std::to_string(i));
  RedisSharedList one(At(server), {}, "pos1");
  one.Start(held, 0);
  EXPECT_EQ(one.alone_reason(), "");
  EXPECT_EQ(one.Offer("ONE MORE"), Answer::kFull);
  EXPECT_EQ(one.Offer("E7"), Answer::kDupe);
}

TEST(RedisSharedList, WorksAloneWhileTheServerIsAwayAndCatchesUpWhenItIsBack) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server(RedisServer::Options{true, {}, {}});
  RedisSharedList one(At(server), {}, "pos1");
  one.Start({}, 0);
  ASSERT_EQ(one.Offer("BEFORE"), Answer::kStored);
  server.Kill();
  std::vector<std::string> received;
  EXPECT_TRUE(WaitUntil(one, received, [&] { return !one.alone_reason().empty(); }));
  EXPECT_EQ(one.alone_reason(), "LINK LOST");
  EXPECT_EQ(one.Offer("ALONE"), Answer::kAlone);
  EXPECT_TRUE(WaitUntil(one, received, [&] { return one.alone_reason() == "UNREACHABLE"; }));
  // Back empty: the catch-up fills it with what this position holds.
  server.Start(false);
  EXPECT_TRUE(WaitUntil(one, received, [&] { return one.alone_reason().empty(); }));
  EXPECT_EQ(server.Members(EntriesKey("FD")), (std::vector<std::string>{"ALONE", "BEFORE"}));
  EXPECT_EQ(one.Offer("AFTER"), Answer::kStored);
}

TEST(RedisSharedList, AServerThatRestartsWithItsDataLosesNothing) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server(RedisServer::Options{true, {}, {}});
  RedisSharedList one(At(server), {}, "pos1");
  RedisSharedList two(At(server), {}, "pos2");
  one.Start({}, 0);
  two.Start({}, 0);
  ASSERT_EQ(one.Offer("KEPT"), Answer::kStored);
  server.Kill();
  server.Start(true);
  // one finds its connection closed at its next offer and stores it on a
  // new one, within the answer time.
  EXPECT_EQ(one.Offer("NEXT"), Answer::kStored);
  std::vector<std::string> at_one, at_two;
  EXPECT_TRUE(WaitUntil(one, at_one, [&] { return one.alone_reason().empty(); }));
  EXPECT_TRUE(WaitUntil(two, at_two, [&] { return Has(at_two, "NEXT"); }));
  EXPECT_TRUE(Has(at_two, "KEPT"));
  EXPECT_EQ(server.Members(EntriesKey("FD")), (std::vector<std::string>{"KEPT", "NEXT"}));
}

TEST(RedisSharedList, InvalidEntriesInTheLogAreCountedOnceAcrossCatchUps) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  server.Command({"XADD", LogKey("FD"), "*", "entry", "\x1b[2J", "station", "evil"});
  server.Command({"XADD", LogKey("FD"), "*", "entry", "OK1", "station", "pos9"});
  RedisSharedList one(At(server), {}, "pos1");
  one.Start({}, 0);
  EXPECT_EQ(one.TakeReceived(), (std::vector<std::string>{"OK1"}));
  EXPECT_EQ(one.invalid_received(), 1);
  server.Command({"XADD", LogKey("FD"), "*", "entry", std::string(30, 'X')});
  server.Command({"XADD", LogKey("FD"), "*", "entry", "OK2"});
  std::vector<std::string> received;
  EXPECT_TRUE(WaitUntil(one, received, [&] { return Has(received, "OK2"); }));
  EXPECT_EQ(one.invalid_received(), 2);
  server.Command({"CLIENT", "KILL", "TYPE", "normal"});
  EXPECT_TRUE(WaitUntil(one, received, [&] { return !one.alone_reason().empty(); }));
  EXPECT_TRUE(WaitUntil(one, received, [&] { return one.alone_reason().empty(); }));
  EXPECT_EQ(one.invalid_received(), 2);
}

// A server on 127.0.0.1 that is no Redis but knows its lines: to each
// command whose name is in `answers` it gives that answer, whatever its
// arguments, on every connection; others it leaves unanswered.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<std::pair<std::string, std::string>> answers)
      : answers_(std::move(answers)) {
    listener_ = tarnveld::testing::ListenOnLoopback(&port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  ShareAddress Address() const { return ShareAddress{"127.0.0.1", port_, "FD"}; }

 private:
  void Serve() {
    std::vector<std::pair<int, std::string>> clients;  // each with what it sent
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (const auto& client : clients) fds.push_back({client.first, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 10) <= 0) continue;
      if (fds[0].revents & POLLIN) clients.emplace_back(accept(listener_, nullptr, nullptr), "");
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        auto& [fd, got] = clients[i - 1];
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
        Answer(fd, got);
      }
    }
    for (const auto& client : clients) close(client.first);
  }
  // An answer for each command as its name arrives.
  void Answer(int fd, std::string& got) const {
    for (;;) {
      std::size_t first = std::string::npos;
      const std::string* answer = nullptr;
      std::size_t length = 0;
      for (const auto& [name, text] : answers_) {
        const std::size_t at = got.find(name + "\r\n");
        if (at < first) first = at, answer = &text, length = name.size() + 2;
      }
      if (answer == nullptr) return;
      // Not write(): a position that has gone must not end the test with SIGPIPE.
      (void)!send(fd, answer->data(), answer->size(), MSG_NOSIGNAL);
      got.erase(0, first + length);
    }
  }
  const std::vector<std::pair<std::string, std::string>> answers_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// `run` in a child that an alarm ends after 10 s: its exit status, or -1
// when it did not end by itself.
int InChild(const std::function<int()>& run) {
  const pid_t child = fork();
  if (child == 0) {
    alarm(10);
    _exit(run());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string LogItemText(const std::string& id) {
  return "*2\r\n$" + std::to_string(id.size()) + "\r\n" + id +
         "\r\n*2\r\n$5\r\nentry\r\n$1\r\nK\r\n";
}

const std::string kSha = "$40\r\n" + std::string(40, 'a') + "\r\n";

// A log that never moves on is no log: the link ends with a bad reply
// rather than reading it for ever. At the start, a server that answers
// every XRANGE with the same full batch would hold the position at its
// start without end; linked, one that answers every XREAD with the same
// item would keep it busy for ever.
TEST(RedisSharedList, ALogThatNeverMovesOnEndsTheLink) {
  std::string batch = "*" + std::to_string(kLogBatch) + "\r\n";
  for (int i = 0; i < kLogBatch; ++i) batch += LogItemText("1-" + std::to_string(i));
  {
    const ScriptedServer server({{"SCRIPT", kSha}, {"XRANGE", batch}});
    EXPECT_EQ(InChild([&] {
                RedisSharedList one(server.Address(), {}, "pos1");
                one.Start({}, 0);
                return one.alone_reason() == "BAD REPLY" ? 0 : 1;
              }),
              0)
        << "1: not a bad reply; -1: the start did not end";
  }
  {
    const std::string same_item = "*1\r\n*2\r\n$" + std::to_string(LogKey("FD").size()) + "\r\n" +
                                  LogKey("FD") + "\r\n*1\r\n" + LogItemText("7-0");
    const ScriptedServer server({{"SCRIPT", kSha}, {"XRANGE", "*0\r\n"}, {"XREAD", same_item}});
    EXPECT_EQ(InChild([&] {
                RedisSharedList one(server.Address(), {}, "pos1");
                one.Start({}, 0);
                if (one.alone_reason() != "") return 2;
                std::vector<std::string> received;
                WaitUntil(
                    one, received, [&] { return one.alone_reason() == "BAD REPLY"; }, 2s);
                return one.alone_reason() == "BAD REPLY" ? 0 : 1;
              }),
              0)
        << "2: not linked; 1: not a bad reply; -1: the wait did not end";
  }
}

TEST(RedisSharedList, AWrongPasswordWorksAlone) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server(RedisServer::Options{false, "s3cret", {}});
  RedisSharedList wrong(At(server), {"", "nope"}, "pos1");
  wrong.Start({}, 0);
  EXPECT_EQ(wrong.alone_reason(), "PASSWORD REFUSED");
  EXPECT_EQ(wrong.Offer("A"), Answer::kAlone);
  RedisSharedList none(At(server), {}, "pos1");
  none.Start({}, 0);
  EXPECT_EQ(none.alone_reason(), "PASSWORD NEEDED");
  RedisSharedList right(At(server), {"", "s3cret"}, "pos1");
  right.Start({}, 0);
  EXPECT_EQ(right.alone_reason(), "");
  EXPECT_EQ(right.Offer("A"), Answer::kStored);
}

TEST(RedisSharedList, TheRetryIsATimeTheWaitWakesAtNoMoreThanFiveSecondsOn) {
  TARNVELD_NEED_REDIS_SERVER();
  int port;
  {
    RedisServer gone;
    port = gone.port();
  }
  RedisSharedList one(ShareAddress{"127.0.0.1", port, "FD"}, {}, "pos1");
  one.Start({}, 0);
  EXPECT_EQ(one.alone_reason(), "UNREACHABLE");
  for (int i = 0; i < 8; ++i) {
    const WaitFor wait = one.Watch();
    ASSERT_TRUE(wait.until.has_value());
    EXPECT_LE(*wait.until - Clock::now(), 5s);
    if (wait.fd < 0) {
      // Alone: nothing to watch but the time, which a Service before it
      // leaves as it is.
      one.Service();
      EXPECT_EQ(one.Watch(), wait);
    }
    // As if the time had come.
    std::vector<std::string> received;
    WaitUntil(
        one, received, [&] { return one.Watch() != wait; }, 6s);
  }
}

}  // namespace
}  // namespace tarnveld::share
