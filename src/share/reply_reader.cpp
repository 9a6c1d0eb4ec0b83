/*
 * Turns bytes fed in pieces of any size into Reply trees, without recursion. Each pass of the loop
 * in Next() reads one line or one string body; Place() makes the slot its value goes into and
 * Completed() closes the arrays that value fills. All progress is kept in members, so a reply cut
 * at any byte goes on where it stopped once Feed() has added more. The offsets into buffer_ keep
 * the order taken_ <= at_ <= scanned_. The first failure is final: it is stored and given again at
 * each later call.
 */
#include "share/reply_reader.hpp"

#include <algorithm>

namespace tarnveld::share {

namespace {

using Kind = LinkFailure::Kind;

// A number of a line: an optional "-" and 1 to 18 digits, so that it cannot
// overflow; false for anything else.
bool Number(std::string_view line, long long* value) {
  // A lone "-" is left empty by the sign's removal and so is refused. `*value` is written on
  // success alone.
  const bool negative = !line.empty() && line.front() == '-';
  if (negative) line.remove_prefix(1);
  if (line.empty() || line.size() > 18) return false;
  long long n = 0;
  for (const char c : line) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *value = negative ? -n : n;
  return true;
}

// Bytes of whole replies handed out are dropped once they are this many.
constexpr std::size_t kCompactAt = std::size_t{64} << 10;

}  // namespace

void ReplyReader::Feed(std::string_view bytes) {
  if (failed_) return;
  buffer_.append(bytes);
}

ReplyReader::Status ReplyReader::Fail(Kind kind, std::string detail, LinkFailure* failure) {
  // The failure is kept for later calls before the state is dropped. The frames in open_ point
  // into root_, so both are emptied together.
  failed_ = LinkFailure{kind, std::move(detail)};
  *failure = *failed_;
  buffer_.clear();
  buffer_.shrink_to_fit();
  taken_ = at_ = scanned_ = 0;
  bulk_.reset();
  open_.clear();
  root_ = Reply{};
  return Status::kFailed;
}

// Where the next value goes: the reply itself, or its innermost open
// array's next element. Elements are made as they arrive, never as an
// array's length announces them.
Reply* ReplyReader::Place() {
  ++values_;
  if (!started_) {
    started_ = true;
    root_ = Reply{};
    return &root_;
  }
  // A reply under way has an open array here: a value outside all arrays is whole at once, and
  // Next() then clears started_.
  Frame& frame = open_.back();
  // Counted when the element is begun, not when it is whole. For "*1", "*1", ":5" the outer array
  // is at 0 while the inner one still waits; the 5 brings the inner to 0 and Completed() closes
  // both, innermost first.
  --frame.left;
  return &frame.array->elements.emplace_back();
}

// After a value was made whole: closes the arrays it completes; true when
// the reply is whole.
bool ReplyReader::Completed(Reply* /*value*/) {
  while (!open_.empty() && open_.back().left == 0) open_.pop_back();
  return open_.empty();
}

ReplyReader::Status ReplyReader::Next(Reply* reply, LinkFailure* failure) {
  if (failed_) {
    *failure = *failed_;
    return Status::kFailed;
  }
  for (;;) {
    // Checked on each pass, so a reply that never completes is stopped as well.
    if (values_ > kMaxReplyValues)
      return Fail(Kind::kBadReply, "a reply of too many values", failure);
    if (at_ - taken_ > kMaxReplyBytes) return Fail(Kind::kBadReply, "a reply too long", failure);
    bool whole = false;
    if (bulk_) {
      // at_ is the string's first byte and 2 is its CR LF. For "$5", CR LF, "hello", CR LF from
      // offset 0, at_ is 4 and end is 11, with the CR at 9 and the LF at 10. The length alone ends
      // the string, so it may hold line ends itself.
      const std::size_t end = at_ + *bulk_ + 2;
      if (buffer_.size() < end) return Status::kMore;
      if (buffer_[end - 2] != '\r' || buffer_[end - 1] != '\n') {
        return Fail(Kind::kNotRedis, "a string without its line end", failure);
      }
      Reply* value = Place();
      value->type = Reply::Type::kString;
      value->text.assign(buffer_, at_, *bulk_);
      at_ = scanned_ = end;
      bulk_.reset();
      whole = Completed(value);
    } else {
      if (at_ >= buffer_.size()) return Status::kMore;
      // Known by its first byte: what is not the protocol is not waited on.
      if (std::string_view("+-:$*").find(buffer_[at_]) == std::string_view::npos) {
        return Fail(Kind::kNotRedis, "not the Redis protocol", failure);
      }
      const std::size_t end = buffer_.find('\n', std::max(scanned_, at_));
      if (end == std::string::npos) {
        // Looked at once: the next bytes are searched from here.
        scanned_ = buffer_.size();
        // The 2 is the type byte and the CR, so a text of just kMaxReplyLine bytes still passes.
        // Checked without a line end too, or an endless line would be buffered for ever.
        if (scanned_ - at_ > kMaxReplyLine + 2) {
          return Fail(Kind::kBadReply, "a line too long", failure);
        }
        return Status::kMore;
      }
      if (end - at_ > kMaxReplyLine + 2) return Fail(Kind::kBadReply, "a line too long", failure);
      if (end == at_ || buffer_[end - 1] != '\r') {
        return Fail(Kind::kNotRedis, "a line without its CR", failure);
      }
      const char type = buffer_[at_];
      // The type byte is not a CR, so the checks above leave at least two bytes from at_ to end
      // and the length cannot wrap. ":12" and its CR make 4, which leaves "12".
      const std::string_view line(buffer_.data() + at_ + 1, end - at_ - 2);
      long long number = 0;
      // Tried on every line, a status or an error too; only the cases that need a number look at
      // the result.
      const bool numeric = Number(line, &number);
      at_ = scanned_ = end + 1;
      switch (type) {
        case '+':
        case '-': {
          Reply* value = Place();
          value->type = type == '+' ? Reply::Type::kStatus : Reply::Type::kError;
          value->text.assign(line);
          whole = Completed(value);
          break;
        }
        case ':': {
          if (!numeric) return Fail(Kind::kNotRedis, "a number that is not one", failure);
          Reply* value = Place();
          value->type = Reply::Type::kInteger;
          value->integer = number;
          whole = Completed(value);
          break;
        }
        case '$':
        case '*': {
          // -1 is the protocol's nil, for a string or an array. Anything lower is refused before
          // the cast to an unsigned length.
          if (!numeric || number < -1) {
            return Fail(Kind::kNotRedis, "a length that is not one", failure);
          }
          if (number == -1) {
            Reply* value = Place();
            value->type = Reply::Type::kNil;
            whole = Completed(value);
            break;
          }
          const auto length = static_cast<std::size_t>(number);
          if (type == '$') {
            // Judged from the announced length, before the body is waited for: the bytes of this
            // reply so far, the string and its CR LF must fit together.
            if (length > kMaxReplyBytes || at_ + length + 2 - taken_ > kMaxReplyBytes) {
              return Fail(Kind::kBadReply, "a string too long", failure);
            }
            bulk_ = length;
            continue;
          }
          if (length > kMaxReplyValues) {
            return Fail(Kind::kBadReply, "an array too long", failure);
          }
          Reply* value = Place();
          value->type = Reply::Type::kArray;
          // An empty array is whole at once. Opened with 0 left, it would take the next value as
          // its own and its count would wrap.
          if (length == 0) {
            whole = Completed(value);
            break;
          }
          if (open_.size() >= kMaxReplyDepth) {
            return Fail(Kind::kBadReply, "arrays nested too deep", failure);
          }
          // The pointer stays good while the frame is open: new elements go to the innermost array
          // alone, so the vector that holds this one does not grow until this one is closed.
          open_.push_back(Frame{value, length});
          break;
        }
        default:  // the `*` and `$` above
          break;
      }
    }
    if (whole) {
      // The last value of a reply does not come back to the check at the top of the loop.
      if (values_ > kMaxReplyValues) {
        return Fail(Kind::kBadReply, "a reply of too many values", failure);
      }
      *reply = std::move(root_);
      root_ = Reply{};
      started_ = false;
      values_ = 0;
      taken_ = at_;
      // Erasing moves the bytes that remain, so it is put off while many small replies wait in one
      // buffer. It is done once 64 KiB are taken, or when nothing remains to be moved. All three
      // offsets shift by the same amount.
      if (taken_ >= kCompactAt || taken_ == buffer_.size()) {
        buffer_.erase(0, taken_);
        at_ -= taken_;
        scanned_ -= taken_;
        taken_ = 0;
      }
      return Status::kReply;
    }
  }
}

bool ReplyReader::TakeAll(std::vector<Reply>& replies, LinkFailure* failure) {
  for (;;) {
    Reply reply;
    switch (Next(&reply, failure)) {
      // Replies taken before a failure stay in `replies`, for the caller to use even when the
      // result is false.
      case Status::kReply:
        replies.push_back(std::move(reply));
        break;
      case Status::kMore:
        return true;
      case Status::kFailed:
        return false;
    }
  }
}

std::vector<Reply> ParseReplies(std::string_view bytes, std::optional<LinkFailure>* failure) {
  std::vector<Reply> replies;
  failure->reset();
  ReplyReader reader;
  // A reply cut off at the end of `bytes` is no failure; it is just not returned.
  reader.Feed(bytes);
  if (LinkFailure failed; !reader.TakeAll(replies, &failed)) *failure = failed;
  return replies;
}

}  // namespace tarnveld::share
