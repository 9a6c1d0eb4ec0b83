// The shared list as a position's dialogue sees it: offer an entry at Enter
// and hear what the shared list says, take the entries stored elsewhere, and
// tell the wait for a key what to watch for them. Nothing here names the
// server: RedisSharedList (redis_shared_list.hpp) is the real one, and the
// dialogue's tests put a double in its place.
//
// The caller's list decides alone whenever the link cannot answer; the link
// keeps every entry it was told the list holds, and offers them all again
// at every link-up, then reads the whole shared list from the start. So
// nothing stored alone is lost, and a server that came back empty is filled
// again.

#ifndef TARNVELD_SHARE_SHARED_LIST_HPP_
#define TARNVELD_SHARE_SHARED_LIST_HPP_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dupelist/dupe_list.hpp"
#include "dupelist/entry_alphabet.hpp"
#include "wait_for.hpp"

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

class SharedList {
 public:
  virtual ~SharedList() = default;

  // At start, once the local list is read: `held` is every entry it holds,
  // each IsSharedEntryText, and `unshared` how many others it holds (the
  // empty entry). Begins the link-up and waits for it a bounded while
  // (the real link's bound is in its header); what it receives meanwhile
  // is then ready for TakeReceived(), and the rest of the link-up goes on
  // through Watch() and Service().
  virtual void Start(const std::vector<std::string>& held, int unshared) = 0;

  // After an entry that cannot be shared was stored in the local list: the
  // local list's room for shared entries is then one less.
  virtual void StoredUnshared() = 0;

  // What the shared list answers to an entry the local list lacks, offered
  // at Enter. kAlone: no answer (no link, or none in time); the entry is to
  // be stored locally and is offered again at the next link-up. kStored and
  // kDupe only when the local list has room for it. An entry answered
  // kStored, kDupe or kAlone is held from then on.
  // REQUIRES: IsSharedEntryText(entry).
  enum class Answer { kStored, kDupe, kFull, kAlone };
  virtual Answer Offer(std::string_view entry) = 0;
  // After an offer, once the local list and journal hold what it answered,
  // before the next prompt: whatever the shared list still does for the
  // entry, within the answer time from the offer (through Sentinels, the
  // wait for a replica to hold an entry answered kStored), so that it
  // overlaps the journal's write.
  virtual void Settle() {}

  // What to watch while waiting for a key, and the work to do when it is
  // ready or its time has come: entries that arrived, a retry, a catch-up.
  virtual WaitFor Watch() const = 0;
  virtual void Service() = 0;

  // The entries received since the last call, in the order stored, each
  // IsSharedEntryText. A catch-up gives the whole shared list again, so
  // most may be in the local list already.
  virtual std::vector<std::string> TakeReceived() = 0;
  // How many received entries were left out so far because the entry
  // editor could not have typed them.
  virtual int invalid_received() const = 0;

  // Why the position works alone, short and in capitals ("UNREACHABLE");
  // empty while linked, and while the start's link-up goes on after the
  // prompt. A retry's link-up keeps the reason until it is linked.
  virtual std::string alone_reason() const = 0;
};

// The one loop that waits on the link alone, as the program's wait does,
// and services it: until `done` holds (checked before every wait), until
// `deadline`, or until a signal interrupts the wait.
enum class Served { kDone, kTimedOut, kInterrupted };
Served ServiceUntil(SharedList& link, const std::function<bool()>& done,
                    std::chrono::steady_clock::time_point deadline);

}  // namespace tarnveld::share

#endif  // TARNVELD_SHARE_SHARED_LIST_HPP_
