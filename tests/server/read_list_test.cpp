// Reading a whole shared list from a real redis-server, and the connection
// under it: the script's answers, logging in, and what each failure is.

#include "share/read_list.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "share/connection.hpp"
#include "share/contract.hpp"
#include "share/reply_reader.hpp"
#include "support/redis_server.hpp"

namespace tarnveld::share {
namespace {

using Kind = LinkFailure::Kind;
using tarnveld::testing::RedisServer;
using namespace std::chrono_literals;

ShareAddress At(const RedisServer& server, const std::string& name = "FD") {
  return ShareAddress{"127.0.0.1", server.port(), name};
}

// A socket listening on 127.0.0.1 that is not a Redis server; it accepts
// nothing by itself.
struct Listener {
  Listener() { fd = tarnveld::testing::ListenOnLoopback(&port); }
  ~Listener() { close(fd); }
  int fd = -1;
  int port = 0;
};

// Stores `entry` for `station` through the contract's script.
std::string Store(const RedisServer& server, const std::string& name, const std::string& entry,
                  const std::string& station = "pos1", int capacity = kSharedCapacity) {
  return server.Command({"EVAL", std::string(kStoreScript), "2", EntriesKey(name), LogKey(name),
                         entry, station, std::to_string(capacity)});
}

TEST(SharedListScript, StoresOnceRefusesDupesAndStopsAtTheCapacity) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  EXPECT_TRUE(Store(server, "FD", "A").starts_with("STORED\n"));
  EXPECT_EQ(Store(server, "FD", "A", "pos2"), "DUPE");
  EXPECT_TRUE(Store(server, "FD", "B", "pos2", 2).starts_with("STORED\n"));
  EXPECT_EQ(Store(server, "FD", "C", "pos2", 2), "FULL");
  EXPECT_EQ(Store(server, "FD", "A", "pos2", 2), "DUPE");
  EXPECT_EQ(server.Members(EntriesKey("FD")), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(server.LogEntries(LogKey("FD")), (std::vector<std::string>{"A", "B"}));
  // Another list on the same server is another list.
  EXPECT_TRUE(Store(server, "other", "A").starts_with("STORED\n"));
}

TEST(ReadSharedList, EveryItemInTheOrderStoredAcrossBatches) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  std::vector<std::string> stored;
  for (int i = 0; i < 1234; ++i) {
    stored.push_back("E" + std::to_string(i));
    ASSERT_TRUE(Store(server, "FD", stored.back(), i % 2 ? "pos2" : "pos1").starts_with("STORED"));
  }
  const SharedListRead read = ReadSharedList(At(server), {});
  ASSERT_FALSE(read.failure) << read.failure->Describe();
  ASSERT_EQ(read.items.size(), stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(read.items[i].entry, stored[i]);
    EXPECT_EQ(read.items[i].station, i % 2 ? "pos2" : "pos1");
  }
  EXPECT_EQ(read.invalid, 0);
}

TEST(ReadSharedList, AListNeverWrittenIsEmpty) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  const SharedListRead read = ReadSharedList(At(server, "nothing"), {});
  EXPECT_FALSE(read.failure);
  EXPECT_TRUE(read.items.empty());
}

TEST(ReadSharedList, ItemsTheEditorCouldNotHaveTypedAreCounted) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server;
  const std::string log = LogKey("FD");
  server.Command({"XADD", log, "*", "entry", "GOOD", "station", "pos1"});
  server.Command({"XADD", log, "*", "entry", "\x1b[2J", "station", "pos1"});
  server.Command({"XADD", log, "*", "entry", std::string(21, 'X'), "station", "pos1"});
  server.Command({"XADD", log, "*", "something", "else"});
  server.Command({"XADD", log, "*", "entry", "FINE", "station", "\x1b]0;x\x07"});
  const SharedListRead read = ReadSharedList(At(server), {});
  ASSERT_FALSE(read.failure);
  ASSERT_EQ(read.items.size(), 2u);
  EXPECT_EQ(read.items[0].entry, "GOOD");
  EXPECT_EQ(read.items[1].entry, "FINE");
  EXPECT_EQ(read.items[1].station, "");
  EXPECT_EQ(read.invalid, 3);
}

TEST(ReadSharedList, PasswordsAndUsers) {
  TARNVELD_NEED_REDIS_SERVER();
  RedisServer server(RedisServer::Options{false, "s3cret", {}});
  Store(server, "FD", "A");
  server.Command({"ACL", "SETUSER", "op", "on", ">opw", "~tarnveld:FD:*", "+@all"});
  const struct {
    const char* name;
    ShareCredentials credentials;
    std::optional<Kind> failure;
  } cases[] = {
      {"no password", {}, Kind::kPasswordNeeded},
      {"wrong password", {"", "wrong"}, Kind::kPasswordRefused},
      {"the password", {"", "s3cret"}, std::nullopt},
      {"an ACL user", {"op", "opw"}, std::nullopt},
      {"an ACL user, wrong password", {"op", "s3cret"}, Kind::kPasswordRefused},
      {"an unknown user", {"nobody", "x"}, Kind::kPasswordRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SharedListRead read = ReadSharedList(At(server), c.credentials);
    if (c.failure) {
      ASSERT_TRUE(read.failure);
      EXPECT_EQ(read.failure->kind, *c.failure) << read.failure->Describe();
      EXPECT_EQ(read.failure->Describe().find("s3cret"), std::string::npos);
    } else {
      ASSERT_FALSE(read.failure) << read.failure->Describe();
      EXPECT_EQ(read.items.size(), 1u);
    }
  }
}

TEST(ReadSharedList, NoServerUnknownHostAndAServerThatIsNotRedis) {
  TARNVELD_NEED_REDIS_SERVER();
  int port;
  {
    RedisServer gone;
    port = gone.port();
  }
  const SharedListRead refused = ReadSharedList(ShareAddress{"127.0.0.1", port, "FD"}, {});
  ASSERT_TRUE(refused.failure);
  EXPECT_EQ(refused.failure->kind, Kind::kUnreachable) << refused.failure->Describe();

  const SharedListRead unknown =
      ReadSharedList(ShareAddress{"no-such-host.invalid", 6379, "FD"}, {});
  ASSERT_TRUE(unknown.failure);
  EXPECT_EQ(unknown.failure->kind, Kind::kUnknownHost) << unknown.failure->Describe();

  // A listener that answers as a web server does.
  const Listener listener;
  std::thread web([&listener] {
    const int c = accept(listener.fd, nullptr, nullptr);
    char buffer[256];
    (void)!read(c, buffer, sizeof buffer);
    const char answer[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
    (void)!write(c, answer, sizeof answer - 1);
    close(c);
  });
  const SharedListRead web_read =
      ReadSharedList(ShareAddress{"127.0.0.1", listener.port, "FD"}, {});
  web.join();
  ASSERT_TRUE(web_read.failure);
  EXPECT_EQ(web_read.failure->kind, Kind::kNotRedis) << web_read.failure->Describe();
}

TEST(ReadSharedList, AServerThatNeverAnswersTimesOut) {
  const Listener listener;
  const auto start = std::chrono::steady_clock::now();
  const SharedListRead read =
      ReadSharedList(ShareAddress{"127.0.0.1", listener.port, "FD"}, {}, 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(read.failure);
  EXPECT_EQ(read.failure->kind, Kind::kNoAnswer);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 2s);
}

// A server that answers every XRANGE with the same full batch, or with
// items that go back, is not reading out a log: the read ends with a bad
// reply instead of going on for ever and taking the machine's memory. The
// read runs in a child that an alarm ends, so that a read that never ends
// fails the test rather than hanging it.
TEST(ReadSharedList, AServerWhoseLogNeverMovesOnIsABadReply) {
  std::string full_batch = "*" + std::to_string(kLogBatch) + "\r\n";
  for (int i = 0; i < kLogBatch; ++i) {
    const std::string id = "1-" + std::to_string(i);
    const std::string entry = "K" + std::to_string(i);
    full_batch += "*2\r\n$" + std::to_string(id.size()) + "\r\n" + id +
                  "\r\n*2\r\n$5\r\nentry\r\n$" + std::to_string(entry.size()) + "\r\n" + entry +
                  "\r\n";
  }
  const std::string going_back =
      "*2\r\n*2\r\n$3\r\n5-0\r\n*2\r\n$5\r\nentry\r\n$1\r\nA\r\n"
      "*2\r\n$3\r\n4-9\r\n*2\r\n$5\r\nentry\r\n$1\r\nB\r\n";
  for (const std::string& answer : {full_batch, going_back}) {
    const Listener listener;
    std::thread server([&] {
      const int c = accept(listener.fd, nullptr, nullptr);
      char buffer[4096];
      // One answer for each command read (each fits in one read).
      while (read(c, buffer, sizeof buffer) > 0) {
        // Not write(): a reader that has gone must not end the test with SIGPIPE.
        if (send(c, answer.data(), answer.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(answer.size())) {
          break;
        }
      }
      close(c);
    });
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(10);
      const SharedListRead got = ReadSharedList(ShareAddress{"127.0.0.1", listener.port, "FD"}, {});
      _exit(got.failure && got.failure->kind == Kind::kBadReply ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child's end closed its connection; the server's thread ends too.
    shutdown(listener.fd, SHUT_RDWR);
    server.join();
    ASSERT_TRUE(WIFEXITED(status)) << "the read did not end within 10 s";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "not a bad reply";
  }
}

// A server that answers each batch of the log just inside the time allowed
// for a reply, with a log that moves on and never ends, or with a string
// too long for any reply: the read keeps its deadline as a whole, and ends
// as soon as a reply is past the bounds.
TEST(ReadSharedList, KeepsItsDeadlineAndTheBoundsOfAReply) {
  const auto batch = [](int n) {
    std::string full = "*" + std::to_string(kLogBatch) + "\r\n";
    for (int i = 0; i < kLogBatch; ++i) {
      const std::string id = std::to_string(n + 1) + "-" + std::to_string(i);
      full += "*2\r\n$" + std::to_string(id.size()) + "\r\n" + id +
              "\r\n*2\r\n$5\r\nentry\r\n$1\r\nK\r\n";
    }
    return full;
  };
  const struct {
    const char* what;
    std::function<std::string(int)> answer;
    std::chrono::milliseconds late;
    Kind kind;
  } cases[] = {
      {"a log without end, each batch late", batch, 300ms, Kind::kNoAnswer},
      {"a string too long", [](int) { return "$4000000000\r\n" + std::string(1 << 16, 'x'); }, 0ms,
       Kind::kBadReply},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Listener listener;
    std::thread server([&] {
      const int s = accept(listener.fd, nullptr, nullptr);
      char buffer[4096];
      for (int n = 0; read(s, buffer, sizeof buffer) > 0; ++n) {
        std::this_thread::sleep_for(c.late);
        const std::string answer = c.answer(n);
        // Not write(): a reader that has gone must not end the test with SIGPIPE.
        if (send(s, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) break;
      }
      close(s);
    });
    const auto began = std::chrono::steady_clock::now();
    const SharedListRead got =
        ReadSharedList(ShareAddress{"127.0.0.1", listener.port, "FD"}, {}, 1s);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s + 200ms);
    ASSERT_TRUE(got.failure);
    EXPECT_EQ(got.failure->kind, c.kind) << got.failure->Describe();
    EXPECT_TRUE(got.items.empty());
    shutdown(listener.fd, SHUT_RDWR);
    server.join();
  }
}

TEST(Replies, LogIdsComeInTheOrderOfTheirNumbers) {
  const struct {
    const char* a;
    const char* b;
    bool before;
  } cases[] = {
      {"1-0", "1-1", true},   {"1-1", "1-0", false},
      {"1-5", "1-5", false},  {"9-0", "10-0", true},
      {"10-0", "9-9", false}, {"1-9", "1-10", true},
      {"007-1", "7-2", true}, {"7-02", "7-1", false},
      {"0-0", "0-1", true},   {"18446744073709551615-0", "99999999999999999999-0", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogIdBefore(c.a, c.b), c.before) << c.a << " before " << c.b;
  }
}

TEST(Replies, BytesAsTheConnectionReadsThem) {
  std::optional<LinkFailure> failure;
  const std::vector<Reply> replies =
      ParseReplies("*2\r\n$6\r\nSTORED\r\n$3\r\n1-0\r\n+OK\r\n-ERR no\r\n:5\r\n$-1\r\n", &failure);
  EXPECT_FALSE(failure);
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(ParseStoreReply(replies[0])->id, "1-0");
  EXPECT_EQ(replies[1], (Reply{Reply::Type::kStatus, "OK", 0, {}}));
  EXPECT_EQ(replies[2], (Reply{Reply::Type::kError, "ERR no", 0, {}}));
  EXPECT_EQ(replies[3].integer, 5);
  EXPECT_EQ(replies[4].type, Reply::Type::kNil);
  EXPECT_EQ(ParseReplies("*2\r\n$1\r\na", &failure).size(), 0u);
  EXPECT_FALSE(failure);
  EXPECT_EQ(ParseReplies("+OK\r\nHTTP/1.1 400", &failure).size(), 1u);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, Kind::kNotRedis);
  const std::vector<Reply> nested = ParseReplies("*2\r\n*1\r\n$-1\r\n:7\r\n", &failure);
  EXPECT_FALSE(failure);
  ASSERT_EQ(nested.size(), 1u);
  EXPECT_EQ(nested[0].elements[0].elements[0].type, Reply::Type::kNil);
  EXPECT_EQ(nested[0].elements[1].integer, 7);
  const std::string binary("$3\r\na\0b\r\n", 9);
  EXPECT_EQ(ParseReplies(binary, &failure)[0].text, std::string("a\0b", 3));
}

// Past the bounds that the shared list's own replies set, a reply is a bad
// reply as soon as its announcement or its bytes show it, whatever follows.
TEST(Replies, PastTheirBoundsAreBadReplies) {
  std::string deep;
  for (std::size_t i = 0; i <= kMaxReplyDepth; ++i) deep += "*1\r\n";
  std::string many = "*" + std::to_string(kMaxReplyValues / 2) + "\r\n";
  for (std::size_t i = 0; i < kMaxReplyValues / 2; ++i) many += "*1\r\n:1\r\n";
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a string longer than a reply", "$" + std::to_string(kMaxReplyBytes + 1) + "\r\n"},
      {"an array longer than a reply", "*" + std::to_string(kMaxReplyValues + 1) + "\r\n"},
      {"a huge announced array", "*2000000000\r\n"},
      {"arrays nested too deep", deep + ":1\r\n"},
      {"too many values in all", many},
      {"a status line without end", "+" + std::string(kMaxReplyLine + 3, 'x')},
      {"an error line without end", "-" + std::string(kMaxReplyLine + 3, 'x')},
      {"a status line too long", "+" + std::string(kMaxReplyLine + 1, 'x') + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<LinkFailure> failure;
    EXPECT_TRUE(ParseReplies(c.bytes, &failure).empty());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, Kind::kBadReply);
  }
}

// A line that arrives a byte at a time is looked at once: the reader's
// work is as many steps as bytes, not their square.
TEST(Replies, ALineDrippedInIsScannedOnce) {
  ReplyReader reader;
  Reply reply;
  LinkFailure failure;
  const auto began = std::chrono::steady_clock::now();
  reader.Feed("+");
  for (std::size_t i = 0; i < kMaxReplyLine; ++i) {
    reader.Feed("x");
    ASSERT_EQ(reader.Next(&reply, &failure), ReplyReader::Status::kMore);
  }
  reader.Feed("\r\n");
  ASSERT_EQ(reader.Next(&reply, &failure), ReplyReader::Status::kReply);
  EXPECT_EQ(reply.text.size(), kMaxReplyLine);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 50ms);
  EXPECT_EQ(reader.buffered(), 0u);
}

// The replies only RESP3 has, which no command of the shared list gets from
// a server it never asked for RESP3: refused whole as not the protocol,
// with every hiredis.
TEST(Replies, WhatOnlyResp3GivesIsRefusedByEveryHiredis) {
  const char* const cases[] = {
      "%1\r\n+a\r\n:1\r\n",         // a map
      "~1\r\n:1\r\n",               // a set
      ">2\r\n+message\r\n+x\r\n",   // a push
      ",1.5\r\n",                   // a double
      "#t\r\n",                     // a boolean
      "(12345678901234567890\r\n",  // a big number
      "=7\r\ntxt:abc\r\n",          // a verbatim string
      "*2\r\n:1\r\n#f\r\n",         // inside an array
  };
  for (const char* bytes : cases) {
    SCOPED_TRACE(bytes);
    std::optional<LinkFailure> failure;
    EXPECT_TRUE(ParseReplies(bytes, &failure).empty());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, Kind::kNotRedis);
  }
}

// A few bytes from the server cost no more memory than they can hold:
// arrays as deep as a reply may be, each announcing the most elements a
// reply may have, one inside the other, and never completed. They are read
// in a child whose address space is limited to what it uses now and 16 MiB
// more, so that a reader that made room for every element announced would
// run out there rather than take the machine's memory.
TEST(Replies, ArraysAnnouncedButNeverSentCostNoMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer build needs the address space";
#endif
  std::string bytes;
  for (std::size_t depth = 0; depth < kMaxReplyDepth; ++depth) {
    bytes += "*" + std::to_string(kMaxReplyValues) + "\r\n";
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    statm >> pages;
    const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    const struct rlimit limit = {now + (rlim_t{16} << 20), now + (rlim_t{16} << 20)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    std::optional<LinkFailure> failure;
    const std::vector<Reply> replies = ParseReplies(bytes, &failure);
    // Not complete yet, and no error: the server may still send the rest.
    _exit(!replies.empty() ? 1 : failure ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a reply; 2: a failure; 3: no limit";
}

}  // namespace
}  // namespace tarnveld::share
