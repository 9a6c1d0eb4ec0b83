// What a Sentinel and a server's ROLE reply mean to a position looking for
// the master: every shape they give, and what must be refused.

#include <gtest/gtest.h>

#include <string>

#include "share/reply.hpp"
#include "share/sentinel.hpp"

namespace tarnveld::share {
namespace {

using Type = Reply::Type;

// The type tag and the field that holds the value are set together, and the unused fields stay
// empty or zero. The type alone can thus decide a case: Str("6379") passes as a port, while
// Int(6379) is refused although the number is the same.
Reply Str(std::string text) { return Reply{Type::kString, std::move(text), 0, {}}; }
Reply Int(long long n) { return Reply{Type::kInteger, {}, n, {}}; }
Reply Arr(std::vector<Reply> elements) { return Reply{Type::kArray, {}, 0, std::move(elements)}; }

// Two kinds of "no address" are kept apart. A default Reply, the nil a Sentinel sends for a name
// it doesn't know, parses to an empty MasterAnswer; a reply of the wrong shape parses to nullopt.
TEST(SentinelAnswer, TheMastersAddressOrNoneKnown) {
  EXPECT_EQ(MasterQuery("tarnveld"),
            (std::vector<std::string>{"SENTINEL", "get-master-addr-by-name", "tarnveld"}));
  // The port cases sit on both edges of the range: 65535 is taken, 65536 and 0 are refused. The
  // host cases refuse an escape or a blank inside the text, so a name from the network is not
  // accepted merely because it is a string.
  const struct {
    const char* what;
    Reply reply;
    std::optional<MasterAnswer> expected;
  } cases[] = {
      {"an address", Arr({Str("10.0.0.5"), Str("6379")}), MasterAnswer{Endpoint{"10.0.0.5", 6379}}},
      {"a host name", Arr({Str("logger.local"), Str("6380")}),
       MasterAnswer{Endpoint{"logger.local", 6380}}},
      {"IPv6", Arr({Str("::1"), Str("65535")}), MasterAnswer{Endpoint{"::1", 65535}}},
      {"none known", Reply{}, MasterAnswer{}},
      {"port 0", Arr({Str("10.0.0.5"), Str("0")}), std::nullopt},
      {"port too big", Arr({Str("10.0.0.5"), Str("65536")}), std::nullopt},
      {"port not digits", Arr({Str("10.0.0.5"), Str("-1")}), std::nullopt},
      {"port as an integer", Arr({Str("10.0.0.5"), Int(6379)}), std::nullopt},
      {"empty host", Arr({Str(""), Str("6379")}), std::nullopt},
      {"a host with an escape", Arr({Str("a\x1b[2J"), Str("6379")}), std::nullopt},
      {"a host with a blank", Arr({Str("a b"), Str("6379")}), std::nullopt},
      {"a host far too long", Arr({Str(std::string(300, 'a')), Str("6379")}), std::nullopt},
      {"one element", Arr({Str("10.0.0.5")}), std::nullopt},
      {"three elements", Arr({Str("10.0.0.5"), Str("6379"), Str("x")}), std::nullopt},
      {"a string", Str("10.0.0.5:6379"), std::nullopt},
      {"an error", Reply{Type::kError, "IDONTKNOW", 0, {}}, std::nullopt},
      {"a status", Reply{Type::kStatus, "OK", 0, {}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Comparing optionals checks first whether each holds a value, so nullopt never equals a held
    // but empty MasterAnswer.
    EXPECT_EQ(ParseMasterAnswer(c.reply), c.expected);
  }
}

// The second field of RoleAnswer is the length of the replica list, not the offset: the master at
// offset 3129659 with two replicas gives 2. A replica or a Sentinel is a valid answer of "not
// master", whereas an unknown role such as "leader" is refused.
TEST(RoleReply, AMasterWithItsReplicasOrAnythingElse) {
  // A replica's own offset comes as a string, unlike the master's, which must be an integer. The
  // table lists this same replica twice and still expects a count of 2, so equal elements are not
  // merged.
  const Reply replica = Arr({Str("127.0.0.1"), Str("9001"), Str("3129242")});
  const struct {
    const char* what;
    Reply reply;
    std::optional<RoleAnswer> expected;
  } cases[] = {
      {"a master alone", Arr({Str("master"), Int(0), Arr({})}), RoleAnswer{true, 0}},
      {"a master with two", Arr({Str("master"), Int(3129659), Arr({replica, replica})}),
       RoleAnswer{true, 2}},
      {"a replica",
       Arr({Str("slave"), Str("127.0.0.1"), Int(9000), Str("connected"), Int(3167038)}),
       RoleAnswer{false, 0}},
      {"a Sentinel", Arr({Str("sentinel"), Arr({Str("tarnveld")})}), RoleAnswer{false, 0}},
      {"a master without its list", Arr({Str("master"), Int(0)}), std::nullopt},
      {"a master whose offset is a string", Arr({Str("master"), Str("0"), Arr({})}), std::nullopt},
      {"a master whose replicas are strings", Arr({Str("master"), Int(0), Arr({Str("x")})}),
       std::nullopt},
      {"another role", Arr({Str("leader"), Int(0), Arr({})}), std::nullopt},
      {"empty", Arr({}), std::nullopt},
      {"the role as a status", Arr({Reply{Type::kStatus, "master", 0, {}}, Int(0), Arr({})}),
       std::nullopt},
      {"a string", Str("master"), std::nullopt},
      {"nil", Reply{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ParseRoleReply(c.reply), c.expected);
  }
}

}  // namespace
}  // namespace tarnveld::share
