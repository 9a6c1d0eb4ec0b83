// Why the shared list could not be used: a kind, shown short and in capitals
// on a position's row 24, and the details for a line on standard error.

#ifndef TARNVELD_SHARE_FAILURE_HPP_
#define TARNVELD_SHARE_FAILURE_HPP_

#include <string>
#include <string_view>

namespace tarnveld::share {

struct LinkFailure {
  enum class Kind {
    kUnknownHost,      // the host name does not resolve
    kNoNameAnswer,     // the name server gave no answer for the host name
    kUnreachable,      // no connection to the host and port
    kNoAnswer,         // no answer in time
    kLinkLost,         // the connection closed or failed
    kNotRedis,         // what came back is not the Redis protocol
    kPasswordNeeded,   // the server asks for a password and none was given
    kPasswordRefused,  // the server refused the password (or the user)
    kNotPermitted,     // the user may not run what a position needs
    kServerError,      // the server answered a command with an error
    kBadReply,         // a reply is not what the command returns
    kSystemError,      // this machine could not give what the link needs:
                       // a pipe, a process, a socket, memory
    // Through Sentinels:
    kNoSentinelAnswers,  // none of the Sentinels answered in time
    kMasterUnknown,      // those that answered know no master of that name
    kNotMaster,          // the server named is a replica, or was demoted
  };
  Kind kind = Kind::kUnreachable;
  // What the system or the server said, if anything; a server's words are
  // cut to printable ASCII, so that they are safe on a terminal.
  std::string detail;

  // "UNREACHABLE", "PASSWORD REFUSED", "NOT A REDIS SERVER", ...; at most
  // 48 characters, so that row 24's notice fits 80 columns.
  std::string_view Reason() const;
  // One line without a line end: what went wrong, in words, and the detail.
  std::string Describe() const;
  friend bool operator==(const LinkFailure&, const LinkFailure&) = default;
};

// The failure an error reply's text stands for: NOAUTH a password needed,
// WRONGPASS and the like a password refused, NOPERM not permitted,
// READONLY (a write to a replica) and UNBLOCKED (a wait ended as the server
// became a replica) not the master, any other a server error.
LinkFailure FailureFromError(std::string_view error);

// A server's or the system's words made safe to show, as TerminalSafe
// (text/terminal_safe.hpp) makes them, cut to 200 characters.
std::string Printable(std::string_view text);

}  // namespace tarnveld::share

#endif  // TARNVELD_SHARE_FAILURE_HPP_
