/*
 * Checks the server's replies to the store script, XRANGE and XREAD, and turns them into typed
 * answers and batches of log items. Both log parsers go through AddItem, which fails the whole
 * reply on a wrong shape or order but only notes the id of an item whose content is unusable.
 * LogRead pages through the log: Command gives the next request, Take consumes its reply and moves
 * the start, and the two alternate until Take returns something other than kMore.
 */
#include "share/reply.hpp"

#include <algorithm>

#include "share/contract.hpp"
#include "share/shared_list.hpp"

namespace tarnveld::share {

namespace {

using Type = Reply::Type;

bool IsString(const Reply& reply) { return reply.type == Type::kString; }

// Twenty digits are enough for the largest unsigned 64-bit number. The value itself is not
// bounded, which does no harm here because ids are compared as text and never converted.
bool IsDigits(std::string_view text) {
  return !text.empty() && text.size() <= 20 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Compares two decimal numbers of any length: negative, zero or positive.
int CompareDecimal(std::string_view a, std::string_view b) {
  // With leading zeros gone, the longer number is the larger, and equal lengths compare digit by
  // digit. An all-zero number becomes empty, so "0" and "000" are equal.
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

// Adds one item to `batch`; false when it is not shaped as a stream item,
// or does not come after the item before it.
bool AddItem(const Reply& item, LogBatch& batch) {
  if (item.type != Type::kArray || item.elements.size() != 2) return false;
  const Reply& id = item.elements[0];
  const Reply& fields = item.elements[1];
  if (!IsString(id) || !IsLogId(id.text) || fields.type != Type::kArray) return false;
  if (!batch.last_id.empty() && !LogIdBefore(batch.last_id, id.text)) return false;
  // Set before the content is checked, so that the read position also moves past items left out.
  batch.last_id = id.text;
  const std::string* entry = nullptr;
  const std::string* station = nullptr;
  for (std::size_t i = 0; i + 1 < fields.elements.size(); i += 2) {
    const Reply& field = fields.elements[i];
    const Reply& value = fields.elements[i + 1];
    if (!IsString(field) || !IsString(value)) continue;
    // The first field of a name wins; a later duplicate is ignored.
    if (field.text == "entry" && entry == nullptr) entry = &value.text;
    if (field.text == "station" && station == nullptr) station = &value.text;
  }
  if (entry == nullptr || fields.elements.size() % 2 != 0 || !IsSharedEntryText(*entry)) {
    batch.invalid_ids.push_back(id.text);
    return true;
  }
  // A bad or absent station name costs only the name: the entry is kept with an empty station.
  batch.items.push_back(
      LogItem{id.text, *entry, station != nullptr && IsShareName(*station) ? *station : ""});
  return true;
}

}  // namespace

std::optional<StoreAnswer> ParseStoreReply(const Reply& reply) {
  if (reply.type != Type::kArray || reply.elements.empty() || !IsString(reply.elements[0])) {
    return std::nullopt;
  }
  const std::string& word = reply.elements[0].text;
  const std::size_t size = reply.elements.size();
  if (word == "DUPE" && size == 1) return StoreAnswer{StoreAnswer::Kind::kDupe, {}};
  if (word == "FULL" && size == 1) return StoreAnswer{StoreAnswer::Kind::kFull, {}};
  if (word == "STORED" && size == 2 && IsString(reply.elements[1]) &&
      IsLogId(reply.elements[1].text)) {
    return StoreAnswer{StoreAnswer::Kind::kStored, reply.elements[1].text};
  }
  return std::nullopt;
}

bool IsLogId(std::string_view text) {
  const std::size_t dash = text.find('-');
  return dash != std::string_view::npos && IsDigits(text.substr(0, dash)) &&
         IsDigits(text.substr(dash + 1));
}

// Both ids must have passed IsLogId. The parts compare as numbers, so 9-5 comes before 10-0,
// though plain text order says otherwise.
bool LogIdBefore(std::string_view a, std::string_view b) {
  const std::size_t a_dash = a.find('-');
  const std::size_t b_dash = b.find('-');
  const int time = CompareDecimal(a.substr(0, a_dash), b.substr(0, b_dash));
  if (time != 0) return time < 0;
  return CompareDecimal(a.substr(a_dash + 1), b.substr(b_dash + 1)) < 0;
}

std::optional<LogBatch> ParseLogRange(const Reply& reply) {
  if (reply.type != Type::kArray) return std::nullopt;
  LogBatch batch;
  for (const Reply& item : reply.elements) {
    if (!AddItem(item, batch)) return std::nullopt;
  }
  return batch;
}

// Call only once ParseLogRange has accepted `range`, since the first item's id is reached
// unchecked. That item is enough to test because accepted ids strictly ascend.
bool RangeMovesOn(const Reply& range, std::string_view after) {
  return after.empty() || range.elements.empty() ||
         LogIdBefore(after, range.elements[0].elements[0].text);
}

std::optional<LogBatch> ParseLogRead(const Reply& reply, std::string_view log_key,
                                     std::string_view after) {
  if (reply.type != Type::kArray || reply.elements.size() != 1) return std::nullopt;
  const Reply& stream = reply.elements[0];
  if (stream.type != Type::kArray || stream.elements.size() != 2 || !IsString(stream.elements[0]) ||
      stream.elements[0].text != log_key) {
    return std::nullopt;
  }
  const Reply& items = stream.elements[1];
  std::optional<LogBatch> batch = ParseLogRange(items);
  if (!batch || items.elements.empty() || !RangeMovesOn(items, after)) return std::nullopt;
  return batch;
}

std::vector<std::string> LogRead::Command() const {
  return {"XRANGE", log_key_, start_, "+", "COUNT", std::to_string(kLogBatch)};
}

LogRead::Step LogRead::Take(const Reply& reply, LogBatch* batch) {
  std::optional<LogBatch> read = ParseLogRange(reply);
  items_ += reply.elements.size();
  if (!read || !RangeMovesOn(reply, after_) || items_ > kMaxLogItems) return Step::kBad;
  *batch = std::move(*read);
  // An empty batch keeps the old position.
  if (!batch->last_id.empty()) after_ = batch->last_id;
  // A whole batch: there may be more after it, from an exclusive start.
  if (reply.elements.size() < static_cast<std::size_t>(kLogBatch)) return Step::kDone;
  start_ = "(" + after_;
  return Step::kMore;
}

}  // namespace tarnveld::share
