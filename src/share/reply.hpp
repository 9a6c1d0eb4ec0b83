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
  // The ids of this batch's items whose entry is missing or could not have
  // been typed: left out, for the reader to count.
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

// An XREAD BLOCK 0 reply on the one stream `log_key`: [[log_key, items]],
// at least one item, after the item of id `after`. A blocking read that
// ends with nothing (nil, or no item) was not asked for: a server that
// answers so at once would be asked again without end.
std::optional<LogBatch> ParseLogRead(const Reply& reply, std::string_view log_key,
                                     std::string_view after);

// The log read from its start in batches, the one way both programs read
// it: the XRANGE ... COUNT kLogBatch that asks for the next batch, and
// what each answer gives. A log that does not move on from one batch to the
// next, or holds more than kMaxLogItems, is a bad reply.
class LogRead {
 public:
  explicit LogRead(std::string log_key) : log_key_(std::move(log_key)) {}
  std::vector<std::string> Command() const;
  // The answer to Command() (not an error reply) into `*batch`. kMore:
  // Command() now asks for the batch after it.
  enum class Step { kMore, kDone, kBad };
  Step Take(const Reply& reply, LogBatch* batch);
  // The id of the last item read, left out or not; empty for none.
  const std::string& last_id() const { return after_; }

 private:
  std::string log_key_;
  std::string start_ = "-";
  std::string after_;
  std::size_t items_ = 0;
};

}  // namespace tarnveld::share

#endif  // TARNVELD_SHARE_REPLY_HPP_
