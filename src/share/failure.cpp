/*
 * Turns a failure's kind into fixed wording and a server's error text into a kind. Both wordings
 * come from one table, so the short notice and the long line can't disagree about a kind. Text
 * from outside goes through Printable() before FailureFromError() stores it as the detail, which
 * Describe() then appends unchanged. Nothing here keeps state, so the calls may come in any order.
 */
#include "share/failure.hpp"

#include "text/terminal_safe.hpp"

namespace tarnveld::share {

namespace {

using Kind = LinkFailure::Kind;

// Both views must point at string literals: Reason() hands one out after its Words is gone.
struct Words {
  std::string_view reason;
  std::string_view sentence;
};

// The longest reason, the one for kPasswordNeeded, is exactly 48 characters, the header's bound; a
// longer one would break row 24's fit.
Words WordsFor(Kind kind) {
  switch (kind) {
    case Kind::kUnknownHost:
      return {"UNKNOWN HOST", "the shared list's host name does not resolve"};
    case Kind::kNoNameAnswer:
      return {"NO DNS ANSWER", "the name server gave no answer for the shared list's host name"};
    case Kind::kUnreachable:
      return {"UNREACHABLE", "the shared list's server cannot be reached"};
    case Kind::kNoAnswer:
      return {"NO ANSWER", "the shared list's server did not answer in time"};
    case Kind::kLinkLost:
      return {"LINK LOST", "the link to the shared list's server was lost"};
    case Kind::kNotRedis:
      return {"NOT A REDIS SERVER", "what answers at the shared list's address is not Redis"};
    case Kind::kPasswordNeeded:
      // Only a password given in the environment can mend it: the reason
      // names where, as the variables of contract.hpp are spelt.
      return {"SET TARNVELD_SHARE_USER, TARNVELD_SHARE_PASSWORD",
              "the shared list's server asks for a password: give it in "
              "TARNVELD_SHARE_PASSWORD, and the server's user in TARNVELD_SHARE_USER"};
    case Kind::kPasswordRefused:
      return {"PASSWORD REFUSED", "the shared list's server refused the password"};
    case Kind::kNotPermitted:
      return {"NOT PERMITTED", "the shared list's server does not permit what is needed"};
    case Kind::kServerError:
      return {"SERVER ERROR", "the shared list's server answered with an error"};
    case Kind::kBadReply:
      return {"BAD REPLY", "the shared list's server gave a reply that is not understood"};
    case Kind::kSystemError:
      return {"SYSTEM ERROR", "this computer could not give the link what it needs"};
    case Kind::kNoSentinelAnswers:
      return {"NO SENTINEL ANSWERS", "none of the shared list's Sentinels answered in time"};
    case Kind::kMasterUnknown:
      return {"MASTER UNKNOWN", "the shared list's Sentinels know no master of that name"};
    case Kind::kNotMaster:
      return {"NOT THE MASTER", "the server the Sentinels named is not the master"};
  }
  // Reached only by a value that is none of the enumerators; it gets kUnreachable's words.
  return {"UNREACHABLE", "the shared list's server cannot be reached"};
}

}  // namespace

std::string_view LinkFailure::Reason() const { return WordsFor(kind).reason; }

std::string LinkFailure::Describe() const {
  std::string line(WordsFor(kind).sentence);
  // With kUnreachable and "no connection in time": "the shared list's server cannot be reached: no
  // connection in time". Without a detail no colon is left hanging.
  if (!detail.empty()) line += ": " + detail;
  return line;
}

// The prefixes are matched, case and all, against the raw text, so cleaning and cutting can't
// change the kind.
LinkFailure FailureFromError(std::string_view error) {
  const std::string said = Printable(error);
  if (error.starts_with("NOAUTH")) return LinkFailure{Kind::kPasswordNeeded, said};
  // ERR alone opens many unrelated Redis errors, so more of the text is matched: "ERR unknown
  // command" falls through to kServerError.
  if (error.starts_with("WRONGPASS") || error.starts_with("ERR invalid password") ||
      error.starts_with("ERR AUTH")) {
    return LinkFailure{Kind::kPasswordRefused, said};
  }
  if (error.starts_with("NOPERM")) return LinkFailure{Kind::kNotPermitted, said};
  if (error.starts_with("READONLY") || error.starts_with("UNBLOCKED")) {
    return LinkFailure{Kind::kNotMaster, said};
  }
  return LinkFailure{Kind::kServerError, said};
}

std::string Printable(std::string_view text) {
  // Bounds what a long reply can add to the line on standard error.
  constexpr std::size_t kMaxDetail = 200;
  return TerminalSafe(text, {.limit = kMaxDetail});
}

}  // namespace tarnveld::share
