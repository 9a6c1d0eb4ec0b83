// A host name looked up in the background: a name server that never answers
// holds neither a position's start nor its wait, and a name in /etc/hosts
// still links. The silent name server and the test's own hosts file need
// root; their tests skip without.

#include "share/host_lookup.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "share/read_list.hpp"
#include "share/redis_shared_list.hpp"
#include "support/hosts_file.hpp"
#include "support/redis_server.hpp"
#include "support/silent_name_server.hpp"

namespace tarnveld::share {
namespace {

using Kind = LinkFailure::Kind;
using tarnveld::testing::HostsFile;
using tarnveld::testing::kHostsFileName;
using tarnveld::testing::kSilentHostName;
using tarnveld::testing::RedisServer;
using tarnveld::testing::SilentNameServer;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a step may take that must not wait: far below the resolver's
// seconds, with room for a loaded machine.
constexpr auto kNoWait = 100ms;

// A link whose every Service is timed: the longest one.
struct TimedServices final : SharedList {
  explicit TimedServices(SharedList& timed) : link(timed) {}
  void Start(const std::vector<std::string>& held, int unshared) override {
    link.Start(held, unshared);
  }
  void StoredUnshared() override { link.StoredUnshared(); }
  Answer Offer(std::string_view entry) override { return link.Offer(entry); }
  WaitFor Watch() const override { return link.Watch(); }
  void Service() override {
    const auto began = Clock::now();
    link.Service();
    longest = std::max(longest, Clock::now() - began);
  }
  std::vector<std::string> TakeReceived() override { return link.TakeReceived(); }
  int invalid_received() const override { return link.invalid_received(); }
  std::string alone_reason() const override { return link.alone_reason(); }
  SharedList& link;
  Clock::duration longest{};
};

// No child process left behind, running or a zombie.
bool NoChildLeft() { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

TEST(HostLookup, OnlyAnAddressIsNumeric) {
  struct Case {
    const char* host;
    bool numeric;
  };
  for (const Case& c : std::vector<Case>{{"127.0.0.1", true},
                                         {"10.1.2.3", true},
                                         {"::1", true},
                                         {"fe80::1", true},
                                         {"localhost", false},
                                         {"fieldday-server", false},
                                         {"10.1.2", false},
                                         {"", false}}) {
    EXPECT_EQ(IsNumericHost(c.host), c.numeric) << c.host;
  }
}

TEST(HostLookup, ANameInTheHostsFileGivesItsAddressAndAnUnknownNameFails) {
  HostsFile hosts;
  TARNVELD_NEED_HOSTS_FILE(hosts);
  std::string address;
  LinkFailure failure;
  ASSERT_TRUE(LookUpBy(kHostsFileName, Clock::now() + 5s, &address, &failure))
      << failure.Describe();
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_FALSE(LookUpBy("no-such-host.invalid", Clock::now() + 5s, &address, &failure));
  EXPECT_EQ(failure.kind, Kind::kUnknownHost) << failure.Describe();
  EXPECT_TRUE(NoChildLeft());
}

TEST(HostLookup, ASilentNameServerIsNoAnswerByTheDeadline) {
  SilentNameServer dns;
  TARNVELD_NEED_SILENT_NAME_SERVER(dns);
  std::string address;
  LinkFailure failure;
  const auto began = Clock::now();
  EXPECT_FALSE(LookUpBy(kSilentHostName, began + 300ms, &address, &failure));
  EXPECT_LT(Clock::now() - began, 300ms + kNoWait);
  EXPECT_EQ(failure.kind, Kind::kNoNameAnswer) << failure.Describe();
  EXPECT_EQ(failure.Reason(), "NO DNS ANSWER");
  EXPECT_TRUE(NoChildLeft());
}

TEST(HostLookup, ASilentNameServerHoldsNeitherAPositionsStartNorItsWait) {
  SilentNameServer dns;
  TARNVELD_NEED_SILENT_NAME_SERVER(dns);
  {
    RedisSharedList link(ShareAddress{kSilentHostName, kDefaultPort, "FD"}, {}, "pos1");
    auto began = Clock::now();
    link.Start({"HELD"}, 0);
    // No longer than the start waits for an unreachable server.
    EXPECT_LT(Clock::now() - began, kAnswerTimeout + kNoWait);
    EXPECT_EQ(link.alone_reason(), "NO DNS ANSWER");
    began = Clock::now();
    EXPECT_EQ(link.Offer("TYPED"), SharedList::Answer::kAlone);
    EXPECT_LT(Clock::now() - began, kNoWait);

    // The wait as the program's: past the lookup's own bound and into the
    // retry's lookup. No step of the link's may hold it.
    TimedServices timed(link);
    bool bound_seen = false;
    ServiceUntil(
        timed,
        [&] {
          if (link.failure() && link.failure()->detail == "no answer in time") bound_seen = true;
          EXPECT_EQ(link.alone_reason(), "NO DNS ANSWER");
          return false;
        },
        Clock::now() + kLookupTimeout + 2s);
    const Clock::duration longest = timed.longest;
    EXPECT_LT(longest, kNoWait);
    EXPECT_TRUE(bound_seen);
  }
  EXPECT_TRUE(NoChildLeft());
}

TEST(HostLookup, AnEndDuringTheLookupIsPromptAndLeavesNothing) {
  SilentNameServer dns;
  TARNVELD_NEED_SILENT_NAME_SERVER(dns);
  const auto began = Clock::now();
  {
    RedisSharedList link(ShareAddress{kSilentHostName, kDefaultPort, "FD"}, {}, "pos1");
    link.Start({}, 0);
  }
  EXPECT_LT(Clock::now() - began, kAnswerTimeout + kNoWait);
  EXPECT_TRUE(NoChildLeft());
}

// The child that looks a name up runs with every signal at its default and
// none blocked: the parent's handlers (the terminal's, which put the
// operator's screen back) are not for it.
TEST(HostLookup, TheChildKeepsNoneOfTheParentsSignalHandlers) {
  SilentNameServer dns;
  TARNVELD_NEED_SILENT_NAME_SERVER(dns);
  struct sigaction handled = {};
  handled.sa_handler = [](int) {};
  struct sigaction before = {};
  ASSERT_EQ(sigaction(SIGTERM, &handled, &before), 0);
  LinkFailure failure;
  std::unique_ptr<HostLookup> lookup = HostLookup::Begin(kSilentHostName, &failure);
  ASSERT_TRUE(lookup);
  // The child waits on the silent name server: read what the kernel says
  // of its signals, once it is past its first steps.
  const auto none = [](const std::string& mask) {
    return !mask.empty() && mask.find_first_not_of("0\t ") == std::string::npos;
  };
  std::string caught, blocked;
  for (int tries = 0; tries < 100 && !(none(caught) && none(blocked)); ++tries) {
    std::ifstream children("/proc/self/task/" + std::to_string(gettid()) + "/children");
    pid_t child = 0;
    if (children >> child) {
      std::ifstream status("/proc/" + std::to_string(child) + "/status");
      for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigCgt:")) caught = line.substr(7);
        if (line.starts_with("SigBlk:")) blocked = line.substr(7);
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  sigaction(SIGTERM, &before, nullptr);
  ASSERT_FALSE(caught.empty()) << "no child found";
  EXPECT_TRUE(none(caught)) << caught;
  EXPECT_TRUE(none(blocked)) << blocked;
}

// A lookup that cannot begin for want of a descriptor is the system's
// failure, not an unknown host.
TEST(HostLookup, NoPipeIsASystemErrorNotAnUnknownHost) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int next = dup(0);
    close(next);
    const rlimit none_more{static_cast<rlim_t>(next), static_cast<rlim_t>(next)};
    if (setrlimit(RLIMIT_NOFILE, &none_more) != 0) _exit(3);
    LinkFailure failure;
    const bool began = HostLookup::Begin("localhost", &failure) != nullptr;
    _exit(began                                                                      ? 1
          : failure.kind == Kind::kSystemError && failure.Reason() == "SYSTEM ERROR" ? 0
                                                                                     : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: it began; 2: another failure; 3: no limit";
}

TEST(HostLookup, TheListToolGivesUpWithinItsTimeout) {
  SilentNameServer dns;
  TARNVELD_NEED_SILENT_NAME_SERVER(dns);
  const auto began = Clock::now();
  const SharedListRead read =
      ReadSharedList(ShareAddress{kSilentHostName, kDefaultPort, "FD"}, {}, 500ms);
  EXPECT_LT(Clock::now() - began, 500ms + kNoWait);
  ASSERT_TRUE(read.failure);
  EXPECT_EQ(read.failure->kind, Kind::kNoNameAnswer) << read.failure->Describe();
  EXPECT_TRUE(NoChildLeft());
}

TEST(HostLookup, ANameInTheHostsFileLinks) {
  TARNVELD_NEED_REDIS_SERVER();
  HostsFile hosts;
  TARNVELD_NEED_HOSTS_FILE(hosts);
  RedisServer server;
  RedisSharedList one(ShareAddress{kHostsFileName, server.port(), "FD"}, {}, "pos1");
  one.Start({"HELD"}, 0);
  EXPECT_EQ(one.alone_reason(), "");
  EXPECT_EQ(one.Offer("QX7ZRK-80-CW"), SharedList::Answer::kStored);
  EXPECT_EQ(server.Members(EntriesKey("FD")), (std::vector<std::string>{"HELD", "QX7ZRK-80-CW"}));
}

}  // namespace
}  // namespace tarnveld::share
