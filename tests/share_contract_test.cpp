// The shared list's contract: addresses, names, station ids, credentials,
// the form of an entry on the server, and what the replies mean.

#include <gtest/gtest.h>

#include <string>

#include "share/contract.hpp"
#include "share/failure.hpp"
#include "share/reply.hpp"
#include "share/shared_list.hpp"

namespace tarnveld::share {
namespace {

using Type = Reply::Type;

TEST(ShareAddress, EachAddressAndWhatItNames) {
  const struct {
    std::string text;
    ShareAddress expected;
  } cases[] = {
      {"redis://10.0.0.5/FD-2026", {"10.0.0.5", 6379, "FD-2026"}},
      {"redis://10.0.0.5:6380/FD-2026", {"10.0.0.5", 6380, "FD-2026"}},
      {"redis://logger.local/cq_ww.2026", {"logger.local", 6379, "cq_ww.2026"}},
      {"redis://host:1/a", {"host", 1, "a"}},
      {"redis://host:65535/a", {"host", 65535, "a"}},
      {"redis://host:00080/a", {"host", 80, "a"}},
      {"redis://[::1]/a", {"::1", 6379, "a"}},
      {"redis://[fe80::1:2]:7000/a", {"fe80::1:2", 7000, "a"}},
      {"redis://h/" + std::string(64, 'N'), {"h", 6379, std::string(64, 'N')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string problem;
    const std::optional<ShareAddress> got = ParseShareAddress(c.text, &problem);
    ASSERT_TRUE(got.has_value()) << problem;
    EXPECT_EQ(*got, c.expected);
  }
}

TEST(ShareAddress, EachMistakeAndItsOneLineReason) {
  const std::string password_line =
      "the shared list's address holds a password: give it in TARNVELD_SHARE_PASSWORD instead";
  const std::string no_name = "the shared list's address names no list: redis://HOST[:PORT]/NAME";
  const std::string bad_port = "the shared list's port must be a number from 1 to 65535";
  const std::string bad_name =
      "the shared list's name must be 1 to 64 of the letters, the digits and . _ -";
  const std::string bad_host =
      "the shared list's host is not a host name, an IPv4 address or an IPv6 address in brackets";
  const std::string scheme =
      "the shared list's address must begin with redis:// or redis-sentinel://";
  const struct {
    std::string text;
    std::string problem;
  } cases[] = {
      {"", scheme},
      {"rediss://host/a", scheme},
      {"http://host/a", scheme},
      {"host/a", scheme},
      {"redis-sentinel:/host/a", scheme},
      {"redis://user:s3cret@host/a", password_line},
      {"redis://:s3cret@host/a", password_line},
      {"redis://user:se/cr@et@host:6379/a", password_line},
      {"redis://user@host/a",
       "the shared list's address holds a user name: give it in TARNVELD_SHARE_USER instead"},
      {"redis://host/a?password=x",
       "the shared list's address has a query or fragment after the name"},
      {"redis://host/a#x", "the shared list's address has a query or fragment after the name"},
      {"redis://host", no_name},
      {"redis://host:6379", no_name},
      {"redis://host/", no_name},
      {"redis:///a", "the shared list's address names no host"},
      {"redis://:6379/a", "the shared list's address names no host"},
      {"redis://host:/a", bad_port},
      {"redis://host:0/a", bad_port},
      {"redis://host:65536/a", bad_port},
      {"redis://host:123456/a", bad_port},
      {"redis://host:-1/a", bad_port},
      {"redis://host:6x/a", bad_port},
      {"redis://host/a/b", bad_name},
      {"redis://host/a b", bad_name},
      {"redis://host/a:b", bad_name},
      {"redis://host/" + std::string(65, 'N'), bad_name},
      {"redis://ho st/a", bad_host},
      {"redis://-host/a", bad_host},
      {"redis://host_1/a", bad_host},
      {"redis://::1/a", "the shared list's address names no host"},
      {"redis://[::1/a", "the shared list's IPv6 address has no closing bracket"},
      {"redis://[10.0.0.1]/a", "the shared list's host is not an IPv6 address in brackets"},
      {"redis://[::1]x/a", "the shared list's address has something after the host"},
      {"redis://[::1]:0/a", bad_port},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string problem;
    EXPECT_FALSE(ParseShareAddress(c.text, &problem).has_value());
    EXPECT_EQ(problem, c.problem);
    EXPECT_EQ(problem.find('\n'), std::string::npos);
    EXPECT_EQ(problem.find("s3cret"), std::string::npos);
  }
}

TEST(ShareAddress, EachSentinelAddressAndWhatItNames) {
  const auto sentinels = [](std::vector<Endpoint> at, std::string name, std::string master) {
    ShareAddress address{"", 0, std::move(name)};
    address.sentinels = std::move(at);
    address.master = std::move(master);
    return address;
  };
  const struct {
    std::string text;
    ShareAddress expected;
    std::string shown;
  } cases[] = {
      {"redis-sentinel://10.0.0.5/FD", sentinels({{"10.0.0.5", 26379}}, "FD", "tarnveld"),
       "redis-sentinel://10.0.0.5:26379/FD#tarnveld"},
      {"redis-sentinel://a:1,b,[::1]:26380/FD-2026#field.day",
       sentinels({{"a", 1}, {"b", 26379}, {"::1", 26380}}, "FD-2026", "field.day"),
       "redis-sentinel://a:1,b:26379,[::1]:26380/FD-2026#field.day"},
      {"redis-sentinel://s1.local,s1.local/x#" + std::string(64, 'm'),
       sentinels({{"s1.local", 26379}, {"s1.local", 26379}}, "x", std::string(64, 'm')),
       "redis-sentinel://s1.local:26379,s1.local:26379/x#" + std::string(64, 'm')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string problem;
    const std::optional<ShareAddress> got = ParseShareAddress(c.text, &problem);
    ASSERT_TRUE(got.has_value()) << problem;
    EXPECT_EQ(*got, c.expected);
    EXPECT_TRUE(got->through_sentinels());
    EXPECT_EQ(ShownAddress(*got), c.shown);
  }
  std::string problem;
  EXPECT_EQ(ShownAddress(*ParseShareAddress("redis://[::1]/a", &problem)), "redis://[::1]:6379/a");
}

TEST(ShareAddress, EachSentinelMistakeAndItsOneLineReason) {
  const std::string no_name =
      "the shared list's address names no list: "
      "redis-sentinel://HOST[:PORT][,HOST[:PORT]...]/NAME[#MASTER]";
  const std::string no_host = "the shared list's address names no Sentinel host";
  const std::string empty_host = "the shared list's list of Sentinels has an empty host";
  const std::string bad_port = "the shared list's port must be a number from 1 to 65535";
  const std::string bad_master =
      "the shared list's master name must be 1 to 64 of the letters, the digits and . _ -";
  const struct {
    std::string text;
    std::string problem;
  } cases[] = {
      {"redis-sentinel:///FD", no_host},
      {"redis-sentinel://:26379/FD", no_host},
      {"redis-sentinel://a,,b/FD", empty_host},
      {"redis-sentinel://a,/FD", empty_host},
      {"redis-sentinel://,a/FD", empty_host},
      {"redis-sentinel://a,:1/FD", empty_host},
      {"redis-sentinel://a:0/FD", bad_port},
      {"redis-sentinel://a,b:65536/FD", bad_port},
      {"redis-sentinel://a:x/FD", bad_port},
      {"redis-sentinel://a:/FD", bad_port},
      {"redis-sentinel://a,b", no_name},
      {"redis-sentinel://a/", no_name},
      {"redis-sentinel://a/#m", no_name},
      {"redis-sentinel://a/FD#", "the shared list's address names no master after #"},
      {"redis-sentinel://a/FD#m s", bad_master},
      {"redis-sentinel://a/FD#m#n", bad_master},
      {"redis-sentinel://a/FD#m/n", bad_master},
      {"redis-sentinel://a/FD#" + std::string(65, 'm'), bad_master},
      {"redis-sentinel://a/F D",
       "the shared list's name must be 1 to 64 of the letters, the "
       "digits and . _ -"},
      {"redis-sentinel://a/FD?x=1", "the shared list's address has a query after the name"},
      {"redis-sentinel://ho st/FD",
       "the shared list's host is not a host name, an IPv4 address or an IPv6 address in "
       "brackets"},
      {"redis-sentinel://[::1/FD", "the shared list's IPv6 address has no closing bracket"},
      {"redis-sentinel://:s3cret@a/FD",
       "the shared list's address holds a password: give it in TARNVELD_SHARE_PASSWORD instead"},
      {"redis-sentinel://a,u:s3cret@b/FD#m",
       "the shared list's address holds a password: give it in TARNVELD_SHARE_PASSWORD instead"},
      {"redis-sentinel://u@a/FD",
       "the shared list's address holds a user name: give it in TARNVELD_SHARE_USER instead"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string problem;
    EXPECT_FALSE(ParseShareAddress(c.text, &problem).has_value());
    EXPECT_EQ(problem, c.problem);
    EXPECT_EQ(problem.find("s3cret"), std::string::npos);
  }
}

TEST(ShareName, TheFormOfANameAndAStationId) {
  EXPECT_TRUE(IsShareName("a"));
  EXPECT_TRUE(IsShareName("Field-Day_2026.x"));
  EXPECT_TRUE(IsShareName(std::string(64, 'z')));
  EXPECT_FALSE(IsShareName(""));
  EXPECT_FALSE(IsShareName(std::string(65, 'z')));
  for (const char* bad : {"a b", "a:b", "a*", "a/b", "a\n", "a{b}", "\xc3\xa9"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(IsShareName(bad));
  }
}

TEST(ShareName, TheDefaultStationIdIsTheHostNameCutToThatForm) {
  EXPECT_EQ(DefaultStationId("pos1"), "pos1");
  EXPECT_EQ(DefaultStationId("pos1.club.example"), "pos1.club.example");
  EXPECT_EQ(DefaultStationId("my laptop:1"), "mylaptop1");
  EXPECT_EQ(DefaultStationId(std::string(70, 'h') + "x"), std::string(64, 'h'));
  EXPECT_EQ(DefaultStationId(""), "position");
  EXPECT_EQ(DefaultStationId("\xc3\xa9 *"), "position");
}

TEST(ShareCredentials, FromTheEnvironment) {
  std::string problem;
  EXPECT_EQ(CredentialsFrom(nullptr, nullptr, &problem), (ShareCredentials{}));
  EXPECT_EQ(CredentialsFrom(nullptr, "pw", &problem), (ShareCredentials{"", "pw"}));
  EXPECT_EQ(CredentialsFrom("op", "pw", &problem), (ShareCredentials{"op", "pw"}));
  EXPECT_EQ(CredentialsFrom("", "", &problem), (ShareCredentials{}));
  EXPECT_FALSE(CredentialsFrom(nullptr, nullptr, &problem)->has_password());
  EXPECT_FALSE(CredentialsFrom("op", nullptr, &problem).has_value());
  EXPECT_EQ(problem, "TARNVELD_SHARE_USER is set but TARNVELD_SHARE_PASSWORD is not");
}

TEST(ShareKeys, TheTwoKeysOfAList) {
  EXPECT_EQ(EntriesKey("FD-2026"), "tarnveld:FD-2026:entries");
  EXPECT_EQ(LogKey("FD-2026"), "tarnveld:FD-2026:log");
}

TEST(SharedEntryText, TrailingBlanksAreNotSent) {
  EXPECT_EQ(SharedEntryText("QX7ZRK-80-CW        "), "QX7ZRK-80-CW");
  EXPECT_EQ(SharedEntryText("  A B  "), "  A B");
  EXPECT_EQ(SharedEntryText("\x1b"), "\x1b");
  EXPECT_EQ(SharedEntryText("                    "), "");
}

TEST(SharedEntryText, OnlyWhatTheEditorCouldHaveTyped) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"QX7ZRK-80-CW", true},
      {" leading", true},
      {"a!\"#$%&'()*+,-./0189", true},
      {std::string(20, 'Z'), true},
      {"\x1b", true},
      {"", false},
      {std::string(21, 'Z'), false},
      {"trailing ", false},
      {" ", false},
      {"a_b", false},
      {"a:b", false},
      {"a@b", false},
      {"a~", false},
      {"\x1b\x1b", false},
      {"A\x1b", false},
      {"\x1b[2J", false},
      {"A\nB", false},
      {std::string("A\0B", 3), false},
      {"\xc3\x89T", false},
      {"\x7f", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(IsSharedEntryText(c.text), c.valid);
  }
}

Reply String(std::string text) { return Reply{Type::kString, std::move(text), 0, {}}; }
Reply Array(std::vector<Reply> elements) { return Reply{Type::kArray, {}, 0, std::move(elements)}; }
Reply Item(std::string id, std::vector<std::string> fields) {
  std::vector<Reply> values;
  for (std::string& f : fields) values.push_back(String(std::move(f)));
  return Array({String(std::move(id)), Array(std::move(values))});
}

TEST(StoreReply, WhatTheScriptAnswers) {
  using Kind = StoreAnswer::Kind;
  EXPECT_EQ(ParseStoreReply(Array({String("DUPE")})), (StoreAnswer{Kind::kDupe, ""}));
  EXPECT_EQ(ParseStoreReply(Array({String("FULL")})), (StoreAnswer{Kind::kFull, ""}));
  EXPECT_EQ(ParseStoreReply(Array({String("STORED"), String("1700000000000-0")})),
            (StoreAnswer{Kind::kStored, "1700000000000-0"}));
}

TEST(StoreReply, AnythingElseIsRefused) {
  const Reply cases[] = {
      Reply{},
      String("DUPE"),
      Reply{Type::kStatus, "DUPE", 0, {}},
      Reply{Type::kInteger, {}, 1, {}},
      Array({}),
      Array({String("dupe")}),
      Array({String("DUPE"), String("x")}),
      Array({String("STORED")}),
      Array({String("STORED"), String("12")}),
      Array({String("STORED"), String("1-x")}),
      Array({String("STORED"), Reply{Type::kInteger, {}, 5, {}}}),
      Array({Reply{Type::kStatus, "FULL", 0, {}}}),
      Array({Array({String("DUPE")})}),
  };
  for (const Reply& reply : cases) {
    EXPECT_FALSE(ParseStoreReply(reply).has_value());
  }
}

TEST(LogReply, ItemsInOrderWithTheirStations) {
  const std::optional<LogBatch> batch = ParseLogRange(Array({
      Item("1-0", {"entry", "QX7ZRK-80-CW", "station", "pos1"}),
      Item("1-1", {"station", "pos2", "entry", "\x1b"}),
      Item("2-0", {"entry", "K1ABC", "station", "bad station!"}),
      Item("3-0", {"entry", "N0B", "station", "pos1", "extra", "x"}),
      Item("4-0", {"entry", "AB"}),
  }));
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ(batch->items, (std::vector<LogItem>{{"1-0", "QX7ZRK-80-CW", "pos1"},
                                                {"1-1", "\x1b", "pos2"},
                                                {"2-0", "K1ABC", ""},
                                                {"3-0", "N0B", "pos1"},
                                                {"4-0", "AB", ""}}));
  EXPECT_TRUE(batch->invalid_ids.empty());
  EXPECT_EQ(batch->last_id, "4-0");
}

TEST(LogReply, EntriesTheEditorCouldNotHaveTypedAreCountedAndLeftOut) {
  const std::optional<LogBatch> batch = ParseLogRange(Array({
      Item("1-0", {"entry", "GOOD"}),
      Item("2-0", {"entry", std::string(21, 'A')}),
      Item("3-0", {"entry", "\x1b[2J\x1b]0;owned\x07"}),
      Item("4-0", {"entry", "a_b"}),
      Item("5-0", {"entry", ""}),
      Item("6-0", {"station", "pos1"}),
      Item("7-0", {"entry", "ODD", "station"}),
      Item("8-0", {"entry", "ALSO GOOD"}),
  }));
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ(batch->items, (std::vector<LogItem>{{"1-0", "GOOD", ""}, {"8-0", "ALSO GOOD", ""}}));
  EXPECT_EQ(batch->invalid_ids,
            (std::vector<std::string>{"2-0", "3-0", "4-0", "5-0", "6-0", "7-0"}));
  EXPECT_EQ(batch->last_id, "8-0");
}

TEST(LogReply, ARangeNotShapedAsOneIsRefusedWhole) {
  const Reply cases[] = {
      Reply{},
      String("x"),
      Array({String("1-0")}),
      Array({Array({String("1-0")})}),
      Array({Array({String("not an id"), Array({})})}),
      Array({Array({String("1-0"), String("entry")})}),
      Array({Item("1-0", {"entry", "A"}), Reply{Type::kInteger, {}, 3, {}}}),
  };
  for (const Reply& reply : cases) EXPECT_FALSE(ParseLogRange(reply).has_value());
  EXPECT_TRUE(ParseLogRange(Array({}))->items.empty());
}

TEST(LogReply, ARead) {
  const std::string key = "tarnveld:FD:log";
  const Reply one_item = Array({Array({String(key), Array({Item("5-1", {"entry", "A"})})})});
  const std::optional<LogBatch> one = ParseLogRead(one_item, key, "0-0");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->items, (std::vector<LogItem>{{"5-1", "A", ""}}));
  // A blocking read ends with something after what came before, or it was
  // not what was asked for.
  const struct {
    const char* what;
    Reply reply;
    const char* after;
  } refused[] = {
      {"nil", Reply{}, "0-0"},
      {"no item", Array({Array({String(key), Array({})})}), "0-0"},
      {"another stream", Array({Array({String("other"), Array({})})}), "0-0"},
      {"no stream", Array({}), "0-0"},
      {"no items array", Array({Array({String(key)})}), "0-0"},
      {"the item read before", one_item, "5-1"},
      {"an item before it", one_item, "6-0"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ParseLogRead(c.reply, key, c.after).has_value());
  }
}

TEST(LogId, TwoNumbersJoinedByADash) {
  EXPECT_TRUE(IsLogId("0-0"));
  EXPECT_TRUE(IsLogId("1700000000000-12"));
  for (const char* bad : {"", "-", "1-", "-1", "1", "1-2-3", "a-1", "1-1 ", "+1-1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(IsLogId(bad));
  }
}

TEST(LinkFailure, EveryReasonFitsRow24sNotice) {
  using Kind = LinkFailure::Kind;
  // "SHARED LIST: " and " - WORKING ALONE" around it, in 80 columns.
  constexpr std::size_t kMaxReason = 80 - 13 - 16;
  for (int k = 0; k <= static_cast<int>(Kind::kBadReply); ++k) {
    const LinkFailure failure{static_cast<Kind>(k), {}};
    SCOPED_TRACE(failure.Describe());
    EXPECT_LE(failure.Reason().size(), kMaxReason);
  }
}

TEST(LinkFailure, ReasonsAndLines) {
  using Kind = LinkFailure::Kind;
  EXPECT_EQ((LinkFailure{Kind::kUnreachable, {}}).Reason(), "UNREACHABLE");
  EXPECT_EQ((LinkFailure{Kind::kPasswordRefused, {}}).Reason(), "PASSWORD REFUSED");
  EXPECT_EQ((LinkFailure{Kind::kNotRedis, {}}).Reason(), "NOT A REDIS SERVER");
  EXPECT_EQ((LinkFailure{Kind::kNoSentinelAnswers, {}}).Reason(), "NO SENTINEL ANSWERS");
  EXPECT_EQ((LinkFailure{Kind::kMasterUnknown, {}}).Reason(), "MASTER UNKNOWN");
  EXPECT_EQ((LinkFailure{Kind::kNotMaster, {}}).Reason(), "NOT THE MASTER");
  EXPECT_EQ((LinkFailure{Kind::kUnreachable, "Connection refused"}).Describe(),
            "the shared list's server cannot be reached: Connection refused");
  EXPECT_EQ(FailureFromError("NOAUTH Authentication required.").kind, Kind::kPasswordNeeded);
  // A password not given: both the reason and the line say where it goes.
  const LinkFailure needed = FailureFromError("NOAUTH Authentication required.");
  for (const std::string& said : {std::string(needed.Reason()), needed.Describe()}) {
    SCOPED_TRACE(said);
    EXPECT_NE(said.find(kPasswordVariable), std::string::npos);
    EXPECT_NE(said.find(kUserVariable), std::string::npos);
  }
  EXPECT_EQ(needed.Describe(),
            "the shared list's server asks for a password: give it in TARNVELD_SHARE_PASSWORD, "
            "and the server's user in TARNVELD_SHARE_USER: NOAUTH Authentication required.");
  EXPECT_EQ(FailureFromError("WRONGPASS invalid username-password pair").kind,
            Kind::kPasswordRefused);
  EXPECT_EQ(FailureFromError("ERR invalid password").kind, Kind::kPasswordRefused);
  EXPECT_EQ(FailureFromError("NOPERM this user has no permissions").kind, Kind::kNotPermitted);
  EXPECT_EQ(FailureFromError("OOM command not allowed").kind, Kind::kServerError);
  EXPECT_EQ(FailureFromError("READONLY You can't write against a read only replica.").kind,
            Kind::kNotMaster);
  EXPECT_EQ(FailureFromError("UNBLOCKED force unblock from blocking operation").kind,
            Kind::kNotMaster);
  EXPECT_EQ(FailureFromError("ERR \x1b[2J\n").detail, "ERR \\x1b[2J\\x0a");
}

}  // namespace
}  // namespace tarnveld::share
