// The server's replies as values, and the one place that reads what they
// mean: the store script's answer and the items of the log. Everything here
// is outside input: a reply not shaped as the command returns it is refused
// whole, and a log item whose entry the entry editor could not have typed is
// counted and left out, never handed on.

#ifndef TARNVELD_SHARE_REPLY_HPP_
#define TARNVELD_SHARE_REPLY_HPP_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnveld::share {

// One reply as the protocol gives it.
struct Reply {
  enum class Type { kString, kArray, kInteger, kNil, kStatus, kError };
  Type type = Type::kNil;
  std::string text;  // kString, kStatus, kError
  long long integer = 0;
  std::vector<Reply> elements;  // kArray
  friend bool operator==(const Reply&, const Reply&) = default;
};

// What the store script answered (contract.hpp).
struct StoreAnswer {
  enum class Kind { kStored, kDupe, kFull };
  Kind kind = Kind::kStored;
  std::string id;  // kStored: the log item's id
  friend bool operator==(const StoreAnswer&, const StoreAnswer&) = default;
};
// Nothing when the reply is not one the script gives.
std::optional<StoreAnswer> ParseStoreReply(const Reply& reply);

// True for a stream item id: two decimal numbers joined by "-".
bool IsLogId(std::string_view text);
// True when the item of id `a` comes before the item of id `b` in a log.
// REQUIRES: IsLogId(a) and IsLogId(b).
bool LogIdBefore(std::string_view a, std::string_view b);

// One item of the log: its id, its entry (IsSharedEntryText) and the station
// that stored it (IsShareName, or empty when the item's station is missing
// or not in that form).
struct LogItem {
  std::string id;
  std::string entry;
  std::string station;
  friend bool operator==(const LogItem&, const LogItem&) = default;
};

struct LogBatch {
  std::vector<LogItem> items;  // in the log's order
  // The ids of the items whose entry is missing or could not have been
  // typed: left out.
  std::vector<std::string> invalid_ids;
  // The id of the last item of the reply, left out or not; empty for none.
  std::string last_id;
};

// An XRANGE reply: an array of items, each [id, [field, value, ...]], in
// the order of their ids.
std::optional<LogBatch> ParseLogRange(const Reply& reply);

// Whether an XRANGE reply that ParseLogRange takes moves on from the item
// of id `after` (empty: from the log's start): empty, or its first item comes
// after it. A server whose log does not would be read for ever.
bool RangeMovesOn(const Reply& range, std::string_view after);

// An XREAD reply on the one stream `log_key`: nil when the wait ended with
// nothing, else [[log_key, items]].
std::optional<LogBatch> ParseLogRead(const Reply& reply, std::string_view log_key);

}  // namespace tarnveld::share

#endif  // TARNVELD_SHARE_REPLY_HPP_
