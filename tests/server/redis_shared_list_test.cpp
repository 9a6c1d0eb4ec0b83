// The link of a position to a real redis-server: what an offer answers,
// entries stored elsewhere arriving through the wait, working alone while
// the server is away, and the catch-up when it is back.

#include "share/redis_shared_list.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dupelist/dupe_list.hpp"
#include "share/contract.hpp"
#include "support/redis_server.hpp"
#include "support/slow_link.hpp"

namespace tarnveld::share {
namespace {

using Answer = SharedList::Answer;
using tarnveld::testing::LoopbackServer;
using tarnveld::testing::RedisServer;
using tarnveld::testing::SlowLink;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ShareAddress At(const RedisServer& server) {
  return ShareAddress{"127.0.0.1", server.port(), "FD"};
}

ShareAddress On(const LoopbackServer& server) {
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
class ScriptedServer final : public LoopbackServer {
 public:
  explicit ScriptedServer(std::vector<std::pair<std::string, std::string>> answers)
      : answers_(std::move(answers)) {
    Begin();
  }
  ~ScriptedServer() override { End(); }

 private:
  void Serve() override {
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

// SCRIPT LOAD's answer, as Redis gives it for the store script.
const std::string kSha = "$40\r\n" + std::string(kStoreScriptDigest) + "\r\n";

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
                RedisSharedList one(On(server), {}, "pos1");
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
                RedisSharedList one(On(server), {}, "pos1");
                one.Start({}, 0);
                if (one.alone_reason() != "") return 2;
                std::vector<std::string> received;
                const auto bad_reply = [&] { return one.alone_reason() == "BAD REPLY"; };
                WaitUntil(one, received, bad_reply, 2s);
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
  EXPECT_EQ(none.alone_reason(), "SET TARNVELD_SHARE_USER, TARNVELD_SHARE_PASSWORD");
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
    const auto moved = [&] { return one.Watch() != wait; };
    WaitUntil(one, received, moved, 6s);
  }
}

// A server whose `timeout` closes idle clients: after an idle spell the
// same new entry typed at two positions at once is stored at one and a dupe
// at the other, and neither works alone.
TEST(RedisSharedList, AServerThatClosesIdleClientsNeverMakesAnEntryDecidedAlone) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server(RedisServer::Options{false, {}, {"--timeout", "1"}});
  RedisSharedList one(At(server), {}, "pos1");
  RedisSharedList two(At(server), {}, "pos2");
  one.Start({}, 0);
  two.Start({}, 0);
  ASSERT_EQ(one.alone_reason(), "");
  ASSERT_EQ(two.alone_reason(), "");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Idle past the server's timeout, which closes both command connections.
    std::this_thread::sleep_for(2200ms);
    const std::string entry = "SAME-" + std::to_string(round);
    Answer at_one = Answer::kAlone;
    std::thread beside([&] { at_one = one.Offer(entry); });
    const Answer at_two = two.Offer(entry);
    beside.join();
    EXPECT_TRUE((at_one == Answer::kStored && at_two == Answer::kDupe) ||
                (at_one == Answer::kDupe && at_two == Answer::kStored))
        << static_cast<int>(at_one) << " " << static_cast<int>(at_two);
    EXPECT_EQ(one.alone_reason(), "");
    EXPECT_EQ(two.alone_reason(), "");
  }
  EXPECT_EQ(server.Members(EntriesKey("FD")), (std::vector<std::string>{"SAME-0", "SAME-1"}));
}

std::vector<std::string> Numbered(int count, const std::string& prefix = "E") {
  std::vector<std::string> entries;
  for (int i = 0; i < count; ++i) entries.push_back(prefix + std::to_string(i));
  return entries;
}

// A server that answers every command 0.45 s late, inside the answer time,
// with a full list held: the start ends within a second, and the rest of
// the catch-up goes on in the wait until every entry held is on the server.
TEST(RedisSharedList, AStartOnASlowServerWithAFullListEndsWithinASecond) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  const SlowLink slow(server.port(), 450ms);
  RedisSharedList one(On(slow), {}, "pos1");
  const auto began = Clock::now();
  one.Start(Numbered(kMaxEntries), 0);
  EXPECT_LT(Clock::now() - began, 1s);
  EXPECT_EQ(one.alone_reason(), "");
  std::vector<std::string> received;
  EXPECT_TRUE(WaitUntil(one, received, [&] {
    return server.Members(EntriesKey("FD")).size() == static_cast<std::size_t>(kSharedCapacity);
  }));
}

// An entry typed while the catch-up goes on is answered through it: a
// dupe stored elsewhere is a dupe, a new one is stored, not decided alone.
// The user tarnveld of the shipped configuration, as redis-server's
// arguments, its password "pw": it may run the store script by its digest
// alone, never EVAL.
std::vector<std::string> ShippedUser() {
  std::ifstream in(TARNVELD_EXAMPLES "/tarnveld-redis.conf");
  std::vector<std::string> args;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("user tarnveld ", 0) != 0) continue;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      args.push_back(word == "#POSITIONS-PASSWORD-SHA256" ? ">pw" : word);
    }
  }
  if (!args.empty()) args[0] = "--user";
  return args;
}

// With the user of the shipped configuration too, who may run the store
// script by its digest alone.
TEST(RedisSharedList, EntriesTypedDuringACatchUpAreAnsweredThroughIt) {
  TARNVELD_NEED_REDIS_SERVER();
  const std::vector<std::string> shipped = ShippedUser();
  ASSERT_FALSE(shipped.empty()) << "no user tarnveld in examples/tarnveld-redis.conf";
  const struct {
    const char* name;
    std::vector<std::string> user;
    ShareCredentials credentials;
  } cases[] = {
      {"no user", {}, {}},
      {"the shipped user", shipped, {"tarnveld", "pw"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RedisServer server(RedisServer::Options{.append_only = false, .password = "", .more = c.user});
    RedisSharedList elsewhere(At(server), c.credentials, "pos2");
    elsewhere.Start({}, 0);
    ASSERT_EQ(elsewhere.Offer("ELSEWHERE"), Answer::kStored);
    const SlowLink slow(server.port(), 250ms);
    RedisSharedList one(On(slow), c.credentials, "pos1");
    // The start ends before its catch-up: some 1400 offers and three
    // batches of the log, a round trip each at least.
    one.Start(Numbered(kSharedCapacity - 100), 0);
    ASSERT_EQ(one.alone_reason(), "");
    EXPECT_EQ(one.Offer("ELSEWHERE"), Answer::kDupe)
        << (one.failure() ? one.failure()->Describe() : "");
    EXPECT_EQ(one.Offer("TYPED"), Answer::kStored);
    EXPECT_EQ(one.alone_reason(), "");
    std::vector<std::string> received;
    EXPECT_TRUE(WaitUntil(one, received, [&] { return Has(received, "TYPED"); }));
  }
}

TEST(RedisSharedList, AServerThatLostTheScriptIsGivenItAgain) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  RedisSharedList one(At(server), {}, "pos1");
  one.Start({}, 0);
  ASSERT_EQ(one.Offer("BEFORE"), Answer::kStored);
  server.Command({"SCRIPT", "FLUSH"});
  EXPECT_EQ(one.Offer("AFTER"), Answer::kStored);
  EXPECT_EQ(one.Offer("AFTER"), Answer::kDupe);
  EXPECT_EQ(one.alone_reason(), "");
}

TEST(RedisSharedList, AnErrorReplyToAStoreLeavesThePositionAloneWithTheEntryHeld) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  RedisSharedList one(At(server), {}, "pos1");
  one.Start({}, 0);
  // The entries' key of another type: the script's SISMEMBER fails.
  server.Command({"SET", EntriesKey("FD"), "not a set"});
  EXPECT_EQ(one.Offer("HELD"), Answer::kAlone);
  EXPECT_EQ(one.alone_reason(), "SERVER ERROR");
  EXPECT_NE(one.failure()->detail.find("WRONGTYPE"), std::string::npos);
  // Once the key is mended, the next link-up offers it.
  server.Command({"DEL", EntriesKey("FD")});
  std::vector<std::string> received;
  EXPECT_TRUE(WaitUntil(one, received, [&] { return one.alone_reason().empty(); }));
  EXPECT_EQ(server.Members(EntriesKey("FD")), (std::vector<std::string>{"HELD"}));
}

// A server that closes the connection in the middle of the catch-up's
// pipeline: the write fails, the link is lost, and the entries stay held.
TEST(RedisSharedList, AFailedWriteInTheCatchUpLosesTheLinkNotTheEntries) {
  int port = 0;
  const int listener = tarnveld::testing::ListenOnLoopback(&port);
  std::thread server([&] {
    const int c = accept(listener, nullptr, nullptr);
    char buffer[4096];
    (void)!read(c, buffer, sizeof buffer);
    (void)!send(c, kSha.data(), kSha.size(), MSG_NOSIGNAL);
    // Closed with a reset, as a server that goes away does, while the
    // position writes its offers.
    std::this_thread::sleep_for(20ms);
    const linger reset{1, 0};
    setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(c);
  });
  RedisSharedList one(ShareAddress{"127.0.0.1", port, "FD"}, {}, "pos1");
  one.Start(Numbered(kMaxEntries, "LONGER-ENTRY-"), 0);
  server.join();
  close(listener);
  EXPECT_EQ(one.alone_reason(), "LINK LOST");
  EXPECT_EQ(one.Offer("LONGER-ENTRY-7"), Answer::kAlone);
}

// The script stores no more than the local list has room for: a position
// with entries it cannot share (the empty entry) has one less place for
// each beyond the one every position keeps.
TEST(RedisSharedList, TheServerStoresNoMoreThanTheLocalListHasRoomFor) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  RedisSharedList filler(At(server), {}, "pos9");
  filler.Start(Numbered(kSharedCapacity - 2), 0);
  ASSERT_EQ(server.Members(EntriesKey("FD")).size(), static_cast<std::size_t>(kSharedCapacity - 2));
  RedisSharedList two_unshared(At(server), {}, "pos1");
  two_unshared.Start({}, 1);
  two_unshared.StoredUnshared();
  EXPECT_EQ(two_unshared.Offer("ROOM"), Answer::kStored);
  EXPECT_EQ(two_unshared.Offer("NO ROOM"), Answer::kFull);
  RedisSharedList one_unshared(At(server), {}, "pos2");
  one_unshared.Start({}, 1);
  EXPECT_EQ(one_unshared.Offer("LAST"), Answer::kStored);
  EXPECT_EQ(one_unshared.Offer("NO ROOM"), Answer::kFull);
  EXPECT_EQ(server.Members(EntriesKey("FD")).size(), static_cast<std::size_t>(kSharedCapacity));
}

// A server that, asked for the log's new items, sends what no reply of the
// shared list can be. `answer(n)` gives what the n-th XREAD gets at once;
// `flood`, when not empty, is then sent again and again as fast as the
// position takes it, `drip` bytes a millisecond when `drip` is not 0.
class HostileServer final : public LoopbackServer {
 public:
  HostileServer(std::function<std::string(int)> answer, std::string flood, std::size_t drip)
      : answer_(std::move(answer)), flood_(std::move(flood)), drip_(drip) {
    Begin();
  }
  ~HostileServer() override { End(); }

 private:
  struct Client {
    int fd;
    std::string got;
    bool flooding = false;
    std::size_t at = 0;
  };
  void Serve() override {
    std::vector<Client> clients;
    int reads = 0;
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (const Client& c : clients) {
        fds.push_back({c.fd, static_cast<short>(POLLIN | (c.flooding ? POLLOUT : 0)), 0});
      }
      poll(fds.data(), fds.size(), 1);
      if (fds[0].revents & POLLIN) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK);
        if (fd >= 0) clients.push_back({fd, {}});
      }
      for (std::size_t i = 0; i < clients.size(); ++i) {
        Client& c = clients[i];
        const short revents = fds[i + 1].revents;
        if (revents & POLLIN) {
          char buffer[65536];
          const ssize_t n = read(c.fd, buffer, sizeof buffer);
          if (n <= 0) {
            close(c.fd);
            c.fd = -1;
            continue;
          }
          c.got.append(buffer, static_cast<std::size_t>(n));
          for (std::size_t at; (at = c.got.find("\r\n", 0)) != std::string::npos;) {
            const std::string line = c.got.substr(0, at);
            c.got.erase(0, at + 2);
            std::string reply;
            if (line == "SCRIPT") reply = kSha;
            if (line == "XRANGE") reply = "*0\r\n";
            if (line == "XREAD") {
              reply = answer_(reads++);
              c.flooding = !flood_.empty();
            }
            (void)!send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
          }
        }
        if (c.flooding && (revents & POLLOUT)) {
          const std::size_t size = drip_ > 0 ? drip_ : flood_.size() - c.at;
          const ssize_t n =
              send(c.fd, flood_.data() + c.at, std::min(size, flood_.size() - c.at), MSG_NOSIGNAL);
          if (n > 0) c.at = (c.at + static_cast<std::size_t>(n)) % flood_.size();
        }
      }
      std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
    }
    for (const Client& c : clients) close(c.fd);
  }
  const std::function<std::string(int)> answer_;
  const std::string flood_;
  const std::size_t drip_;
};

long long KibibytesOf(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stoll(line.substr(std::strlen(field)));
  }
  return -1;
}

double ProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string Stream(const std::string& items, int count) {
  const std::string key = LogKey("FD");
  return "*1\r\n*2\r\n$" + std::to_string(key.size()) + "\r\n" + key + "\r\n*" +
         std::to_string(count) + "\r\n" + items;
}

// No hostile reply makes a linked position grow past a few MiB or use more
// than a few percent of a processor: each is a bad reply as soon as it is
// past the bounds, and the link tries again later. Each runs for 2 s in a
// child, which reports what it used.
TEST(RedisSharedList, AHostileServerCostsAFewMiBAndLittleProcessorTime) {
  const std::string nothing;
  const auto once = [](std::string reply) { return [reply](int) { return reply; }; };
  std::string huge_string_item = "*2\r\n$3\r\n1-1\r\n*2\r\n$5\r\nentry\r\n$4000000000\r\n";
  const struct {
    const char* what;
    std::function<std::string(int)> answer;
    std::string flood;
    std::size_t drip;
    double most_percent = 5.0;
  } cases[] = {
      {"a huge string", once(Stream(huge_string_item, 1)), std::string(1 << 16, 'x'), 0},
      {"arrays within arrays", once(""),
       [] {
         std::string deep;
         for (int i = 0; i < 4096; ++i) deep += "*1\r\n";
         return deep;
       }(),
       0},
      // A wake-up for every millisecond's bytes, as the server sends them;
      // the line is not looked at again at each.
      {"an endless status line, dripped", once("+"), "x", 16, 10.0},
      {"nil at once", once("*-1\r\n"), nothing, 0},
      {"no item at once", once(Stream("", 0)), nothing, 0},
      {"items the editor could not type, without end",
       [](int n) {
         std::string items;
         for (int i = 0; i < kLogBatch; ++i) {
           const std::string id = std::to_string(n + 1) + "-" + std::to_string(i);
           items += "*2\r\n$" + std::to_string(id.size()) + "\r\n" + id +
                    "\r\n*2\r\n$5\r\nentry\r\n$30\r\n" + std::string(30, 'X') + "\r\n";
         }
         return Stream(items, kLogBatch);
       },
       nothing, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HostileServer server(c.answer, c.flood, c.drip);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(20);
      close(pipe_ends[0]);
      // The peak from here on.
      std::ofstream("/proc/self/clear_refs") << "5";
      const long long rss_before = KibibytesOf("VmRSS:");
      const double cpu_before = ProcessorSeconds();
      RedisSharedList one(On(server), {}, "pos1");
      one.Start({}, 0);
      const auto all_received = [&] { return one.TakeReceived().size() > 100000; };
      ServiceUntil(one, all_received, Clock::now() + 2s);
      const double used[3] = {static_cast<double>(KibibytesOf("VmHWM:") - rss_before),
                              (ProcessorSeconds() - cpu_before) / 2.0 * 100.0,
                              static_cast<double>(one.invalid_received())};
      (void)!write(pipe_ends[1], used, sizeof used);
      _exit(0);
    }
    close(pipe_ends[1]);
    double used[3] = {-1, -1, -1};
    const ssize_t n = read(pipe_ends[0], used, sizeof used);
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof used)) << "the child did not end";
    std::printf(
        "[ measured ] %s: %.0f KiB more at the peak, %.1f %% of a processor, %.0f left out\n",
        c.what, used[0], used[1], used[2]);
    EXPECT_LT(used[0], 4 * 1024) << "KiB";
    EXPECT_LT(used[1], c.most_percent) << "% of a processor";
  }
}

}  // namespace
}  // namespace tarnveld::share
