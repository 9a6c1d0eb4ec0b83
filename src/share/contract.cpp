/*
 * Checks and splits the text that names a shared list, and builds the shown address, station id,
 * credentials and keys that go with it. ParseShareAddress takes off the scheme, refuses anything
 * with an "@", then cuts at the first "/": ParseEndpoint reads the hosts before it, and the name
 * follows, with a master after "#" in the Sentinel form. The first mistake ends the reading with
 * one line in `*problem`. List names, master names and station ids share one character set,
 * IsNameCharacter. No state is kept between calls.
 */
#include "share/contract.hpp"

#include <arpa/inet.h>

#include <algorithm>

namespace tarnveld::share {

namespace {

constexpr std::string_view kScheme = "redis://";
constexpr std::string_view kSentinelScheme = "redis-sentinel://";
constexpr std::size_t kMaxHostLength = 253;

// Written as plain ranges so that the locale has no say. The colon is left out, which keeps a name
// from running into the other parts of a key.
bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// An IPv4 address passes as well, being only digits and dots. A dot may end the host but not begin
// it, and "_" is refused here although names allow it.
bool IsHostName(std::string_view host) {
  if (host.empty() || host.size() > kMaxHostLength) return false;
  if (host.front() == '-' || host.front() == '.' || host.back() == '-') return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
  });
}

// inet_pton needs a terminated string, hence std::string here and not a view. It returns 1 only
// for a well-formed address.
bool IsIpv6Address(const std::string& text) {
  in6_addr address;
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

std::optional<ShareAddress> Refuse(std::string* problem, std::string reason) {
  *problem = std::move(reason);
  return std::nullopt;
}

// HOST[:PORT], or [IPV6][:PORT], as an address gives it.
std::optional<Endpoint> ParseEndpoint(std::string_view authority, int default_port,
                                      std::string* problem) {
  // Does what Refuse does, but for a function that returns an Endpoint.
  const auto refuse = [problem](std::string reason) -> std::optional<Endpoint> {
    *problem = std::move(reason);
    return std::nullopt;
  };
  Endpoint endpoint{{}, default_port};
  std::string_view port;
  // Kept apart from `port` so that "HOST:" with nothing after the colon is refused instead of
  // quietly getting the default port.
  bool has_port = false;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      return refuse("the shared list's IPv6 address has no closing bracket");
    }
    // Drops both brackets: in "[IPV6]:7000" `close` is 5, so four characters are taken from index
    // 1, and `rest` below is ":7000".
    endpoint.host = std::string(authority.substr(1, close - 1));
    if (!IsIpv6Address(endpoint.host)) {
      return refuse("the shared list's host is not an IPv6 address in brackets");
    }
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':')
        return refuse("the shared list's address has something after the host");
      has_port = true;
      port = rest.substr(1);
    }
  } else {
    // Without a colon, substr takes the whole text as the host. An IPv6 address without brackets
    // is cut at its first colon and cannot pass the checks below.
    const std::size_t colon = authority.find(':');
    endpoint.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      has_port = true;
      port = authority.substr(colon + 1);
    }
    if (!IsHostName(endpoint.host)) {
      return refuse(endpoint.host.empty()
                        ? "the shared list's address names no host"
                        : "the shared list's host is not a host name, an IPv4 address or an IPv6 "
                          "address in brackets");
    }
  }
  if (has_port) {
    // At most five digits keeps `value` at 99999 or less, so it cannot overflow. "70000" passes
    // this test and is refused by the range check; "06379" is read as 6379.
    const bool digits =
        !port.empty() && port.size() <= 5 &&
        std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    int value = 0;
    for (const char c : digits ? port : std::string_view{}) value = value * 10 + (c - '0');
    if (!digits || value < 1 || value > 65535) {
      return refuse("the shared list's port must be a number from 1 to 65535");
    }
    endpoint.port = value;
  }
  return endpoint;
}

}  // namespace

bool IsShareName(std::string_view text) {
  return !text.empty() && text.size() <= kMaxNameLength &&
         std::all_of(text.begin(), text.end(), IsNameCharacter);
}

std::optional<ShareAddress> ParseShareAddress(std::string_view text, std::string* problem) {
  // Neither scheme is a prefix of the other, as they part at the sixth character, "-" against ":",
  // so one text cannot match both.
  const bool sentinel = text.starts_with(kSentinelScheme);
  if (!sentinel && !text.starts_with(kScheme)) {
    return Refuse(problem,
                  "the shared list's address must begin with redis:// or redis-sentinel://");
  }
  text.remove_prefix(sentinel ? kSentinelScheme.size() : kScheme.size());
  // A password in an argument is there for anyone to read with ps: refused
  // before anything else is looked at, and never repeated. It may hold any
  // character, "/" too, so the last "@" anywhere ends it.
  if (const std::size_t at = text.rfind('@'); at != std::string_view::npos) {
    // Tells USER:PASSWORD@HOST from USER@HOST, so that the message names the right variable.
    if (text.substr(0, at).find(':') != std::string_view::npos) {
      return Refuse(problem,
                    std::string("the shared list's address holds a password: give it in ") +
                        kPasswordVariable + " instead");
    }
    return Refuse(problem, std::string("the shared list's address holds a user name: give it in ") +
                               kUserVariable + " instead");
  }
  const std::string_view form = sentinel
                                    ? "redis-sentinel://HOST[:PORT][,HOST[:PORT]...]/NAME[#MASTER]"
                                    : "redis://HOST[:PORT]/NAME";
  const std::size_t slash = text.find('/');
  const std::string_view authority = text.substr(0, slash);
  // "#" is let through only with Sentinels, where it begins the master's name. The whole text is
  // searched, so a query is reported even when the "/" is missing.
  if (text.find_first_of(sentinel ? "?" : "?#") != std::string_view::npos) {
    return Refuse(problem, sentinel ? "the shared list's address has a query after the name"
                                    : "the shared list's address has a query or fragment after "
                                      "the name");
  }
  if (slash == std::string_view::npos) {
    return Refuse(problem, "the shared list's address names no list: " + std::string(form));
  }

  ShareAddress address;
  if (sentinel) {
    address.host.clear();
    // Clears the default of 6379, which would look like a real port before any Sentinel has named
    // the master.
    address.port = 0;
    std::size_t from = 0;
    for (;;) {
      // For "a,b:7001" the first round takes "a" and sets `from` to 2; the second finds no comma,
      // takes "b:7001" and ends the loop. A comma at the end leaves an empty last item, which is
      // refused.
      const std::size_t comma = authority.find(',', from);
      const std::string_view one = authority.substr(from, comma - from);
      if (one.empty() || one.starts_with(':')) {
        // Equal sizes mean that the list has this one item only, so no host was given at all;
        // otherwise one among several is empty.
        return Refuse(problem, authority.size() == one.size()
                                   ? "the shared list's address names no Sentinel host"
                                   : "the shared list's list of Sentinels has an empty host");
      }
      std::optional<Endpoint> endpoint = ParseEndpoint(one, kDefaultSentinelPort, problem);
      if (!endpoint) return std::nullopt;
      address.sentinels.push_back(std::move(*endpoint));
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
  } else {
    std::optional<Endpoint> endpoint = ParseEndpoint(authority, kDefaultPort, problem);
    if (!endpoint) return std::nullopt;
    address.host = std::move(endpoint->host);
    address.port = endpoint->port;
  }
  // A second "/" stays in the name and makes IsShareName refuse it.
  std::string_view name = text.substr(slash + 1);
  if (sentinel) {
    const std::size_t hash = name.find('#');
    // Stands only when there is no "#"; a "#" with nothing after it is a mistake, not a request
    // for the default.
    address.master = kDefaultMasterName;
    if (hash != std::string_view::npos) {
      const std::string_view master = name.substr(hash + 1);
      if (master.empty()) {
        return Refuse(problem, "the shared list's address names no master after #");
      }
      if (!IsShareName(master)) {
        return Refuse(problem,
                      "the shared list's master name must be 1 to 64 of the letters, the digits "
                      "and . _ -");
      }
      address.master = std::string(master);
      name = name.substr(0, hash);
    }
  }
  // Tested after the master has been cut off, so that "/#MASTER" is reported as naming no list.
  if (name.empty()) {
    return Refuse(problem, "the shared list's address names no list: " + std::string(form));
  }
  if (!IsShareName(name)) {
    return Refuse(problem,
                  "the shared list's name must be 1 to 64 of the letters, the digits and . _ -");
  }
  address.name = std::string(name);
  return address;
}

bool IsShareHost(std::string_view host) {
  return IsHostName(host) || IsIpv6Address(std::string(host));
}

std::string ShownAddress(const ShareAddress& address) {
  const auto shown = [](const std::string& host, int port) {
    // A valid host with a colon can only be an IPv6 address, and without its brackets the port
    // could not be told from it.
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
  };
  if (!address.through_sentinels()) {
    return "redis://" + shown(address.host, address.port) + "/" + address.name;
  }
  std::string text = "redis-sentinel://";
  for (const Endpoint& sentinel : address.sentinels) {
    // Compares places, not values, so the commas come out right even when the same Sentinel is
    // given twice.
    if (&sentinel != &address.sentinels.front()) text += ",";
    text += shown(sentinel.host, sentinel.port);
  }
  return text + "/" + address.name + "#" + address.master;
}

std::string DefaultStationId(std::string_view host_name) {
  std::string id;
  for (const char c : host_name) {
    // The limit counts the characters kept, not those read: "radio 1 (left)" becomes "radio1left",
    // and what is dropped uses up no room.
    if (id.size() == kMaxNameLength) break;
    if (IsNameCharacter(c)) id.push_back(c);
  }
  return id.empty() ? "position" : id;
}

std::optional<ShareCredentials> CredentialsFrom(const char* user, const char* password,
                                                std::string* problem) {
  ShareCredentials credentials;
  // A std::string must not be made from a null pointer, hence the tests. With neither variable set
  // the credentials stay empty, which is valid: LogIn then sends nothing.
  if (user != nullptr) credentials.user = user;
  if (password != nullptr) credentials.password = password;
  if (!credentials.user.empty() && credentials.password.empty()) {
    *problem = std::string(kUserVariable) + " is set but " + kPasswordVariable + " is not";
    return std::nullopt;
  }
  return credentials;
}

// The list "club" gets "tarnveld:club:entries". Since a valid name holds no colon, two lists
// cannot share a key.
std::string EntriesKey(std::string_view name) {
  return "tarnveld:" + std::string(name) + ":entries";
}

std::string LogKey(std::string_view name) { return "tarnveld:" + std::string(name) + ":log"; }

}  // namespace tarnveld::share
