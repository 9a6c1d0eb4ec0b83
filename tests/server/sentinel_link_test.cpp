// Positions linked through Sentinels to a real set on the loopback (a
// master, two replicas, three Sentinels: support/redis_set.hpp): finding
// the master, following a failover by themselves with nothing lost or made
// new again, and each way of not finding one.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "share/contract.hpp"
#include "share/read_list.hpp"
#include "share/redis_shared_list.hpp"
#include "share/sentinel.hpp"
#include "support/redis_server.hpp"
#include "support/redis_set.hpp"
#include "support/shell_command.hpp"

namespace tarnveld::share {
namespace {

using Answer = SharedList::Answer;
using tarnveld::testing::RedisServer;
using tarnveld::testing::RedisSet;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ShareAddress Parsed(const std::string& text) {
  std::string problem;
  const std::optional<ShareAddress> address = ParseShareAddress(text, &problem);
  EXPECT_TRUE(address.has_value()) << problem;
  return address.value_or(ShareAddress{});
}

// A position: its link, and what it received so far.
struct Position {
  Position(const std::string& address, const std::string& station)
      : link(Parsed(address), {}, station) {}
  RedisSharedList link;
  std::vector<std::string> received;
  bool Has(const std::string& entry) const {
    return std::find(received.begin(), received.end(), entry) != received.end();
  }
  bool linked() const { return link.alone_reason().empty(); }
  // An entry typed: offered, and settled once the journal would hold it,
  // as the dialogue does.
  Answer Type(const std::string& entry) {
    const Answer answer = link.Offer(entry);
    link.Settle();
    return answer;
  }
};

// For a wait that only lets time pass, serving the positions meanwhile.
constexpr auto kNever = [] { return false; };

// Waits as the program does, on each position's descriptor and time, until
// `done` holds or `limit` has passed.
bool WaitUntil(const std::vector<Position*>& positions, const std::function<bool()>& done,
               std::chrono::milliseconds limit = 10s) {
  const auto give_up = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= give_up) return false;
    std::vector<pollfd> fds;
    auto until = std::min(give_up, Clock::now() + 50ms);
    for (Position* p : positions) {
      const WaitFor wait = p->link.Watch();
      fds.push_back({wait.fd, wait.events, 0});
      if (wait.until && *wait.until < until) until = *wait.until;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(ms, 0)));
    for (Position* p : positions) {
      p->link.Service();
      for (std::string& e : p->link.TakeReceived()) p->received.push_back(std::move(e));
    }
  }
  return true;
}

// A Sentinel that answers every question with the same bytes.
class FakeSentinel {
 public:
  explicit FakeSentinel(std::string answer) : answer_(std::move(answer)) {
    listener_ = tarnveld::testing::ListenOnLoopback(&port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeSentinel() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    std::vector<int> clients;
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (const int c : clients) fds.push_back({c, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 10) <= 0) continue;
      if (fds[0].revents & POLLIN) clients.push_back(accept(listener_, nullptr, nullptr));
      for (std::size_t i = 1; i < fds.size(); ++i) {
        char buffer[4096];
        if (fds[i].revents == 0 || read(fds[i].fd, buffer, sizeof buffer) <= 0) continue;
        (void)!send(fds[i].fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      }
    }
    for (const int c : clients) close(c);
  }
  const std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string MasterReply(int port) {
  const std::string p = std::to_string(port);
  return "*2\r\n$9\r\n127.0.0.1\r\n$" + std::to_string(p.size()) + "\r\n" + p + "\r\n";
}

TEST(SentinelLink, TwoPositionsLinkThroughTheSentinels) {
  TARNVELD_NEED_REDIS_SENTINEL();
  RedisSet set;
  Position one(set.Address("FD"), "pos1");
  Position two(set.Address("FD"), "pos2");
  one.link.Start({"HELD"}, 0);
  two.link.Start({}, 0);
  EXPECT_TRUE(one.linked()) << one.link.alone_reason();
  EXPECT_TRUE(two.linked()) << two.link.alone_reason();
  EXPECT_EQ(one.Type("QX7ZRK-80-CW"), Answer::kStored);
  EXPECT_EQ(two.Type("QX7ZRK-80-CW"), Answer::kDupe);
  EXPECT_EQ(two.Type("HELD"), Answer::kDupe);
  EXPECT_TRUE(WaitUntil({&two}, [&] { return two.Has("QX7ZRK-80-CW"); }));
  // A store answered is on a replica already.
  for (int i = 1; i < RedisSet::kServers; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(set.server(i).Members(EntriesKey("FD")),
              (std::vector<std::string>{"HELD", "QX7ZRK-80-CW"}));
  }
}

TEST(SentinelLink, AfterTheMastersLossBothLinkAgainByThemselvesAndNothingIsNewAgain) {
  TARNVELD_NEED_REDIS_SENTINEL();
  RedisSet set;
  Position one(set.Address("FD"), "pos1");
  Position two(set.Address("FD"), "pos2");
  one.link.Start({}, 0);
  two.link.Start({}, 0);
  ASSERT_TRUE(one.linked() && two.linked());
  std::vector<std::string> typed_at_one, typed_at_two;
  int n = 0;
  const auto type = [&] {
    const std::string a = "A" + std::to_string(n), b = "B" + std::to_string(n);
    ++n;
    EXPECT_NE(one.Type(a), Answer::kDupe) << a;
    EXPECT_NE(two.Type(b), Answer::kDupe) << b;
    typed_at_one.push_back(a);
    typed_at_two.push_back(b);
  };
  for (int i = 0; i < 5; ++i) type();
  set.server(0).Kill();
  const Clock::time_point killed = Clock::now();
  // They type on through the switch, a few entries a second.
  int promoted = -1;
  Clock::time_point named{};
  while (Clock::now() - killed < 15s) {
    type();
    WaitUntil({&one, &two}, kNever, 150ms);
    if (promoted < 0) {
      promoted = set.Master() > 0 ? set.Master() : -1;
      if (promoted > 0) named = Clock::now();
    }
    if (promoted > 0 && one.linked() && two.linked()) break;
  }
  ASSERT_GT(promoted, 0) << "the Sentinels did not promote a replica";
  ASSERT_TRUE(one.linked()) << one.link.alone_reason();
  ASSERT_TRUE(two.linked()) << two.link.alone_reason();
  const auto after_promotion =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - named);
  EXPECT_LT(after_promotion, 3s);
  for (int i = 0; i < 3; ++i) type();
  // Everything typed at one is a dupe at two, and the other way round.
  for (const std::string& e : typed_at_one) EXPECT_EQ(two.Type(e), Answer::kDupe) << e;
  for (const std::string& e : typed_at_two) EXPECT_EQ(one.Type(e), Answer::kDupe) << e;
  // A position started now receives it all.
  Position three(set.Address("FD"), "pos3");
  three.link.Start({}, 0);
  EXPECT_TRUE(three.linked()) << three.link.alone_reason();
  const auto received_all = [&] { return three.received.size() >= 2u * n; };
  WaitUntil({&three}, received_all, 3s);
  for (const auto* typed : {&typed_at_one, &typed_at_two}) {
    for (const std::string& e : *typed) EXPECT_TRUE(three.Has(e)) << e;
  }
}

TEST(SentinelLink, APositionStartedWhileTheMasterIsDeadLinksOnceOneIsPromoted) {
  TARNVELD_NEED_REDIS_SENTINEL();
  RedisSet set;
  {
    Position before(set.Address("FD"), "pos1");
    before.link.Start({}, 0);
    ASSERT_EQ(before.Type("BEFORE"), Answer::kStored);
  }
  set.server(0).Kill();
  Position late(set.Address("FD"), "pos2");
  const Clock::time_point started = Clock::now();
  late.link.Start({"LATE"}, 0);
  EXPECT_LT(Clock::now() - started, 1500ms);
  EXPECT_FALSE(late.linked());
  EXPECT_EQ(late.Type("ALONE"), Answer::kAlone);
  const auto late_linked = [&] { return late.linked(); };
  EXPECT_TRUE(WaitUntil({&late}, late_linked, 15s)) << late.link.alone_reason();
  EXPECT_GT(set.Master(), 0);
  EXPECT_TRUE(late.Has("BEFORE"));
  EXPECT_EQ(set.server(set.Master()).Members(EntriesKey("FD")),
            (std::vector<std::string>{"ALONE", "BEFORE", "LATE"}));
}

// The master is the address more than half of the Sentinels name: one
// behind the others, first in the list or not, never decides alone.
TEST(SentinelLink, TheMasterIsTheOneMostOfTheSentinelsName) {
  const std::string nil = "*-1\r\n";
  struct Case {
    const char* what;
    std::vector<std::string> answers;  // each Sentinel's, in the order listed
    std::optional<int> master;         // the port found, or none
  };
  const std::string a = MasterReply(7001), b = MasterReply(7002), c = MasterReply(7003);
  const std::vector<Case> cases{
      {"one, alone", {a}, 7001},
      {"the first behind the other two", {a, b, b}, 7002},
      {"the last behind", {b, b, a}, 7002},
      {"two that disagree", {a, b}, std::nullopt},
      {"one that knows none beside one that names it", {nil, a}, 7001},
      {"three that disagree", {a, b, c}, std::nullopt},
  };

  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    std::vector<std::unique_ptr<FakeSentinel>> fakes;
    std::vector<Endpoint> sentinels;
    for (const std::string& answer : each.answers) {
      fakes.push_back(std::make_unique<FakeSentinel>(answer));
      sentinels.push_back(Endpoint{"127.0.0.1", fakes.back()->port()});
    }
    Endpoint found;
    LinkFailure failure;
    const bool named = FindMaster(sentinels, "tarnveld", kAnswerTimeout, &found, &failure);
    if (each.master) {
      ASSERT_TRUE(named) << failure.Describe();
      EXPECT_EQ(found, (Endpoint{"127.0.0.1", *each.master}));
    } else {
      ASSERT_FALSE(named);
      EXPECT_EQ(failure.Reason(), "MASTER UNKNOWN");
    }
  }
}

TEST(SentinelLink, OneSentinelDownTheNextIsAsked) {
  TARNVELD_NEED_REDIS_SENTINEL();
  RedisSet set;
  set.sentinel(0).Kill();
  Position one(set.Address("FD"), "pos1");
  one.link.Start({}, 0);
  EXPECT_TRUE(one.linked()) << one.link.alone_reason();
  EXPECT_EQ(one.Type("K"), Answer::kStored);
  // And one that no longer answers: its turn ends after the answer time.
  set.sentinel(0).Start();
  set.sentinel(0).Freeze();
  Position two(set.Address("FD"), "pos2");
  const Clock::time_point started = Clock::now();
  two.link.Start({}, 0);
  EXPECT_TRUE(two.linked()) << two.link.alone_reason();
  EXPECT_LT(Clock::now() - started, kAnswerTimeout + 500ms);
  EXPECT_EQ(two.Type("K"), Answer::kDupe);
  set.sentinel(0).Thaw();
}

TEST(SentinelLink, NoSentinelAnswersWorksAloneAndSaysSo) {
  TARNVELD_NEED_REDIS_SERVER();
  int silent_port = 0;
  const int silent = tarnveld::testing::ListenOnLoopback(&silent_port);  // never accepts
  int closed_port = 0;
  close(tarnveld::testing::ListenOnLoopback(&closed_port));  // refuses
  Position one("redis-sentinel://127.0.0.1:" + std::to_string(closed_port) +
                   ",127.0.0.1:" + std::to_string(silent_port) + "/FD",
               "pos1");
  const Clock::time_point started = Clock::now();
  one.link.Start({}, 0);
  const auto took = Clock::now() - started;
  EXPECT_EQ(one.link.alone_reason(), "NO SENTINEL ANSWERS");
  EXPECT_GE(took, kAnswerTimeout - 50ms);
  EXPECT_LT(took, kAnswerTimeout + 300ms);
  EXPECT_EQ(one.Type("K"), Answer::kAlone);
  // Nothing in the background ever waits: each step returns at once.
  const Clock::time_point before = Clock::now();
  WaitUntil({&one}, kNever, 1200ms);
  EXPECT_LT(Clock::now() - before, 1500ms);
  close(silent);
}

TEST(SentinelLink, SentinelsThatNameNoMasterOrAReplicaAreRefused) {
  TARNVELD_NEED_REDIS_SENTINEL();
  RedisSet set;
  Position unknown(set.Address("FD").substr(0, set.Address("FD").find('#')) + "#elsewhere", "pos1");
  unknown.link.Start({}, 0);
  EXPECT_EQ(unknown.link.alone_reason(), "MASTER UNKNOWN");
  ASSERT_TRUE(unknown.link.failure().has_value());
  EXPECT_NE(unknown.link.failure()->Describe().find("elsewhere"), std::string::npos);

  // A Sentinel out of date names a replica: not linked to, nothing stored.
  FakeSentinel stale(MasterReply(set.server(1).port()));
  Position misled(set.AddressOf({stale.port()}, "FD"), "pos2");
  misled.link.Start({"HELD"}, 0);
  EXPECT_EQ(misled.link.alone_reason(), "NOT THE MASTER");
  EXPECT_TRUE(set.server(0).Members(EntriesKey("FD")).empty());

  // One whose answer is not an address is a bad reply, never shown.
  FakeSentinel odd("*2\r\n$9\r\n\x1b[2Jhost!\r\n$4\r\n6379\r\n");
  Position confused(set.AddressOf({odd.port()}, "FD"), "pos3");
  confused.link.Start({}, 0);
  EXPECT_EQ(confused.link.alone_reason(), "NO SENTINEL ANSWERS");
  EXPECT_EQ(confused.link.failure()->Describe().find('\x1b'), std::string::npos);
}

TEST(SentinelLink, TheOldMasterBackAfterTheSwitchTakesNothingTheNewOneLacks) {
  TARNVELD_NEED_REDIS_SENTINEL();
  RedisSet set;
  Position one(set.Address("FD"), "pos1");
  one.link.Start({}, 0);
  ASSERT_EQ(one.Type("BEFORE"), Answer::kStored);
  set.server(0).Kill();
  ASSERT_TRUE(WaitUntil({&one}, [&] { return !one.linked(); }));
  const int promoted = set.AwaitFailoverFrom(0, 15s);
  ASSERT_GT(promoted, 0);
  ASSERT_TRUE(WaitUntil({&one}, [&] { return one.linked(); })) << one.link.alone_reason();
  // Back with its data, and a master again until the Sentinels say otherwise.
  set.server(0).Start(true);
  // Asked first, a Sentinel that has not heard of the switch names it.
  FakeSentinel behind(MasterReply(set.server(0).port()));
  Position two(set.AddressOf({behind.port(), set.sentinel(0).port(), set.sentinel(1).port(),
                              set.sentinel(2).port()},
                             "FD"),
               "pos2");
  two.link.Start({"AT TWO"}, 0);
  EXPECT_TRUE(two.linked()) << two.link.alone_reason();
  EXPECT_EQ(one.Type("AFTER"), Answer::kStored)
      << (one.link.failure() ? one.link.failure()->Describe() : "");
  // The Sentinels take some 10 s to notice it (their INFO of a replica).
  EXPECT_TRUE(set.AwaitReplica(0, 30s));
  const std::vector<std::string> new_master = set.server(promoted).Members(EntriesKey("FD"));
  EXPECT_EQ(new_master, (std::vector<std::string>{"AFTER", "AT TWO", "BEFORE"}));
  for (const std::string& e : set.server(0).Members(EntriesKey("FD"))) {
    EXPECT_TRUE(std::find(new_master.begin(), new_master.end(), e) != new_master.end()) << e;
  }
}

TEST(SentinelLink, AStoreWaitsForAReplicaOnlyWhileOneIsOnline) {
  TARNVELD_NEED_REDIS_SENTINEL();
  RedisSet set;
  Position one(set.Address("FD"), "pos1");
  one.link.Start({}, 0);
  ASSERT_TRUE(one.linked());
  const auto timed = [&](const std::string& entry) {
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(one.Type(entry), Answer::kStored) << entry;
    return Clock::now() - start;
  };
  EXPECT_LT(timed("WITH REPLICAS"), kReplicaWait / 2);
  // Replicas that stop answering: the store waits for them, no longer.
  set.server(1).Freeze();
  set.server(2).Freeze();
  const auto frozen = timed("FROZEN");
  EXPECT_GE(frozen, kReplicaWait);
  EXPECT_LT(frozen, kAnswerTimeout);
  set.server(1).Thaw();
  set.server(2).Thaw();
  // None online: no wait at all.
  set.server(1).Kill();
  set.server(2).Kill();
  timed("GONE");  // may wait once, for the replica its master still counts
  for (int i = 0; i < 5; ++i) EXPECT_LT(timed("NONE " + std::to_string(i)), kReplicaWait / 2);
  // One back: the next store after the one that heard of it waits for it.
  set.server(1).Start(false);
  ASSERT_TRUE(set.AwaitReplica(1, 10s));
  // The replica says it is linked before its master counts it online (in
  // ROLE, which the store's follow-up reads): until then no store can hear
  // of it.
  const std::string replica_port = std::to_string(set.server(1).port());
  const Clock::time_point give_up = Clock::now() + 10s;
  while (set.server(0).Command({"ROLE"}).find(replica_port) == std::string::npos &&
         Clock::now() < give_up) {
    std::this_thread::sleep_for(20ms);
  }
  timed("BACK");
  // Waited for: frozen, the returned replica holds the store for the whole
  // wait. (Whether it holds the entry at the answer is up to the machine's
  // load: past the wait, a store is answered without it.)
  set.server(1).Freeze();
  EXPECT_GE(timed("WAITED"), kReplicaWait);
  set.server(1).Thaw();
  EXPECT_TRUE(one.linked());
}

TEST(SentinelLink, AnEntryTypedDuringACatchUpIsAnsweredOnceAReplicaHoldsIt) {
  TARNVELD_NEED_REDIS_SENTINEL();
  RedisSet set;
  Position one(set.Address("FD"), "pos1");
  one.link.Start({"HELD"}, 0);
  ASSERT_TRUE(one.linked());
  // The link lost, and the master slow to answer the catch-up that follows
  // (for less than the Sentinels' down-after time).
  set.server(0).Command({"CLIENT", "KILL", "TYPE", "normal"});
  set.server(0).Freeze();
  WaitUntil({&one}, kNever, 100ms);
  std::thread thaw([&] {
    std::this_thread::sleep_for(100ms);
    set.server(0).Thaw();
  });
  EXPECT_EQ(one.Type("TYPED"), Answer::kStored);
  thaw.join();
  EXPECT_EQ(set.server(1).Command({"SISMEMBER", EntriesKey("FD"), "TYPED"}) == "1" ||
                set.server(2).Command({"SISMEMBER", EntriesKey("FD"), "TYPED"}) == "1",
            true);
  const auto one_linked = [&] { return one.linked(); };
  EXPECT_TRUE(WaitUntil({&one}, one_linked, 2s)) << one.link.alone_reason();
  EXPECT_EQ(one.Type("TYPED"), Answer::kDupe);
}

TEST(SentinelLink, ListToolReadsTheMastersList) {
  TARNVELD_NEED_REDIS_SENTINEL();
  RedisSet set;
  Position one(set.Address("FD"), "pos1");
  one.link.Start({"A", "B"}, 0);
  const SharedListRead read = ReadSharedList(Parsed(set.Address("FD")), {});
  ASSERT_FALSE(read.failure.has_value()) << read.failure->Describe();
  ASSERT_EQ(read.items.size(), 2u);
  EXPECT_EQ(read.items[0].entry, "A");
  FakeSentinel stale(MasterReply(set.server(2).port()));
  const SharedListRead refused = ReadSharedList(Parsed(set.AddressOf({stale.port()}, "FD")), {});
  ASSERT_TRUE(refused.failure.has_value());
  EXPECT_EQ(refused.failure->Reason(), "NOT THE MASTER");

  // The built tarnveld-list, with the address as an operator gives it.
  const tarnveld::testing::ShellRun listed = tarnveld::testing::RunShell(
      std::string(TARNVELD_LIST_COMMAND) + " --share '" + set.Address("FD") + "'");
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "A\nB\n");
  const tarnveld::testing::ShellRun unknown = tarnveld::testing::RunShell(
      std::string(TARNVELD_LIST_COMMAND) + " --count --share '" +
      set.Address("FD").substr(0, set.Address("FD").find('#')) + "#elsewhere'");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("know no master of that name"), std::string::npos) << unknown.err;
  EXPECT_NE(unknown.err.find("#elsewhere"), std::string::npos) << unknown.err;
}

}  // namespace
}  // namespace tarnveld::share
