// The shared list on a Redis server, as every program of the project sees
// it: the address that names it, the password from the environment, the
// station id, the keys and the script that stores an entry. `tarnveld --share` and `tarnveld-list
// --share` both use this header and nothing else spells these rules.
//
// An address is "redis://HOST[:PORT]/NAME": HOST a host name, an IPv4
// address or an IPv6 address in brackets; PORT 1-65535, 6379 when left out;
// NAME 1 to 64 of "A-Z a-z 0-9 . _ -". Or, for a master that Sentinels
// watch, "redis-sentinel://HOST[:PORT][,HOST[:PORT]...]/NAME[#MASTER]": the
// Sentinels to ask, in that order (PORT 26379 when left out), and the name
// they know the master by, in the form of a NAME ("tarnveld" when left
// out). The list NAME lives in two keys:
//   tarnveld:NAME:entries  a SET of entry texts;
//   tarnveld:NAME:log      a STREAM, one item per entry stored, in the order
//                          stored, with the fields "entry" and "station".
// An entry text on the server is in the form SharedEntryText gives
// (shared_list.hpp), the one form in which the dialogue hands entries over.

#ifndef TARNVELD_SHARE_CONTRACT_HPP_
#define TARNVELD_SHARE_CONTRACT_HPP_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dupelist/dupe_list.hpp"

namespace tarnveld::share {

inline constexpr int kDefaultPort = 6379;
inline constexpr int kDefaultSentinelPort = 26379;
// The master's name in the Sentinels' configuration that the package ships.
inline constexpr char kDefaultMasterName[] = "tarnveld";
// As many entries as a position's list holds, less the one place that every
// position keeps for the empty entry, which is never shared: a position
// then has room for everything the shared list stores.
inline constexpr int kSharedCapacity = kMaxEntries - 1;
inline constexpr std::size_t kMaxNameLength = 64;

inline constexpr char kPasswordVariable[] = "TARNVELD_SHARE_PASSWORD";
inline constexpr char kUserVariable[] = "TARNVELD_SHARE_USER";

// A host and a port: a server's or a Sentinel's.
struct Endpoint {
  std::string host;  // a name or an address, without brackets
  int port = kDefaultPort;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// Where the shared list is.
struct ShareAddress {
  ShareAddress() = default;
  ShareAddress(std::string host_in, int port_in, std::string name_in)
      : host(std::move(host_in)), port(port_in), name(std::move(name_in)) {}

  std::string host;  // a name or an address, without brackets
  int port = kDefaultPort;
  std::string name;  // the list's NAME, valid
  // redis-sentinel://: the Sentinels, in the order given, and the master's
  // name (IsShareName); `host` and `port` are then the master's once found,
  // empty and 0 as parsed.
  std::vector<Endpoint> sentinels;
  std::string master;
  bool through_sentinels() const { return !sentinels.empty(); }
  friend bool operator==(const ShareAddress&, const ShareAddress&) = default;
};

// Reads an address. On a mistake returns nothing and sets `*problem` to one
// line saying what is wrong, which never repeats any part of the address
// (it may hold a password).
std::optional<ShareAddress> ParseShareAddress(std::string_view text, std::string* problem);

// The address as a line may show it: the scheme, every host with its port,
// the NAME and the MASTER. It can hold no password: such an address is
// refused when it is read.
std::string ShownAddress(const ShareAddress& address);

// True for a HOST as an address may give it, brackets left out: a host
// name, an IPv4 address or an IPv6 address. What a Sentinel names as the
// master is checked against it.
bool IsShareHost(std::string_view host);

// True for 1 to 64 of "A-Z a-z 0-9 . _ -": the form of a NAME and of a
// station id, the only form in which either reaches the server's keys.
bool IsShareName(std::string_view text);

// The station id when --station is not given: the host name with the
// characters outside that form dropped, cut to 64; "position" if nothing is
// left.
std::string DefaultStationId(std::string_view host_name);

// How a position logs in: AUTH user password with both, AUTH password with
// only the password, nothing without one.
struct ShareCredentials {
  std::string user;
  std::string password;
  bool has_password() const { return !password.empty(); }
  friend bool operator==(const ShareCredentials&, const ShareCredentials&) = default;
};

// From the values of TARNVELD_SHARE_USER and TARNVELD_SHARE_PASSWORD (null
// when unset; an empty value counts as unset). A user without a password is
// a mistake, said in one line in `*problem`.
std::optional<ShareCredentials> CredentialsFrom(const char* user, const char* password,
                                                std::string* problem);

// The two keys of the list `name`. REQUIRES: IsShareName(name).
std::string EntriesKey(std::string_view name);
std::string LogKey(std::string_view name);

// The script that stores an entry, in one atomic step on the server.
// KEYS[1] the entries, KEYS[2] the log; ARGV[1] the entry, ARGV[2] the
// station id, ARGV[3] the capacity. Replies {"DUPE"} when the entry is there
// already, {"FULL"} when the list holds the capacity, and otherwise stores
// it and replies {"STORED", id of the log item}.
inline constexpr std::string_view kStoreScript =
    "if redis.call('SISMEMBER', KEYS[1], ARGV[1]) == 1 then return {'DUPE'} end\n"
    "if redis.call('SCARD', KEYS[1]) >= tonumber(ARGV[3]) then return {'FULL'} end\n"
    "redis.call('SADD', KEYS[1], ARGV[1])\n"
    "local id = redis.call('XADD', KEYS[2], '*', 'entry', ARGV[1], 'station', ARGV[2])\n"
    "return {'STORED', id}\n";

// The SHA-1 of kStoreScript, by which the store runs (EVALSHA): the shipped
// server configuration lets the positions' user run this one script and no
// other, so a change to the script changes this and that file alike (a
// server test checks all three agree).
inline constexpr std::string_view kStoreScriptDigest = "f97c458d9561e8ef2c1d55a0cac0245c34ab7219";

// The log is read from the start in batches of this many items.
inline constexpr int kLogBatch = 500;
// More items than the log of any contest holds: the shared list's entries
// and, many times over, what else was written into it. A server that sends
// more is not giving a log.
inline constexpr std::size_t kMaxLogItems = std::size_t{100} * kLogBatch;

}  // namespace tarnveld::share

#endif  // TARNVELD_SHARE_CONTRACT_HPP_
