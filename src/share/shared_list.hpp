// The shared list as a position's dialogue sees it: offer an entry at Enter
// and hear what the shared list says, take the entries stored elsewhere, and
// tell the wait for a key what to watch for them. Nothing here names the
// server: RedisSharedList (redis_shared_list.hpp) is the real one, and the
// dialogue's tests put a double in its place.
//
// The caller's list decides alone whenever the link is down; the link keeps
// every entry it was told the list holds, and offers them all again at every
// link-up, then reads the whole shared list from the start. So nothing
// stored alone is lost, and a server that came back empty is filled again.

#ifndef TARNVELD_SHARE_SHARED_LIST_HPP_
#define TARNVELD_SHARE_SHARED_LIST_HPP_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dupelist/dupe_list.hpp"
#include "dupelist/entry_alphabet.hpp"

namespace tarnveld::share {

// The form of an entry on the shared list, of an EntryText or an EntryKey:
// trailing blanks removed, leading ones kept, so that equal keys are equal
// strings.
constexpr std::string_view SharedEntryText(std::string_view entry) {
  return TrimTrailingBlanks(entry);
}

// True when `text` is in that form and the entry editor could have typed it:
// 1 to 20 entry characters, the last not a blank, or the lone Esc
// character, as IsEntryKey judges a key from a file. Received texts that are
// not are left out; the empty entry stays in the local list alone.
constexpr bool IsSharedEntryText(std::string_view text) {
  return !text.empty() && text.size() <= static_cast<std::size_t>(kKeyLength) &&
         text.back() != ' ' && IsEntryKey(text);
}

// What the wait for a key should watch for the link: one descriptor to
// become ready for `events` (poll()'s), and a time to wake at. Either may be
// absent.
struct LinkWait {
  int fd = -1;
  short events = 0;
  std::optional<std::chrono::steady_clock::time_point> until;
  friend bool operator==(const LinkWait&, const LinkWait&) = default;
};

class SharedList {
 public:
  virtual ~SharedList() = default;

  // At start, once the local list is read: `held` is every entry it holds,
  // each IsSharedEntryText. Links up if it can, waiting only a short while;
  // what it receives is then ready for TakeReceived().
  virtual void Start(const std::vector<std::string>& held) = 0;

  // What the shared list answers to an entry the local list lacks, offered
  // at Enter. kAlone: no answer (no link, or none in time); the entry is to
  // be stored locally and is offered again at the next link-up. An entry
  // answered kStored, kDupe or kAlone is held from then on.
  // REQUIRES: IsSharedEntryText(entry).
  enum class Answer { kStored, kDupe, kFull, kAlone };
  virtual Answer Offer(std::string_view entry) = 0;

  // What to watch while waiting for a key, and the work to do when it is
  // ready or its time has come: entries that arrived, a retry, a catch-up.
  virtual LinkWait Watch() const = 0;
  virtual void Service() = 0;

  // The entries received since the last call, in the order stored, each
  // IsSharedEntryText. A catch-up gives the whole shared list again, so
  // most may be in the local list already.
  virtual std::vector<std::string> TakeReceived() = 0;
  // How many received entries were left out so far because the entry
  // editor could not have typed them.
  virtual int invalid_received() const = 0;

  // Why the position works alone, short and in capitals ("UNREACHABLE");
  // empty while linked.
  virtual std::string alone_reason() const = 0;
};

}  // namespace tarnveld::share

#endif  // TARNVELD_SHARE_SHARED_LIST_HPP_
