// The Redis protocol's replies read from the bytes a server sends, each
// bounded by what the shared list's own replies can be: a server that sends
// more, or nests deeper, gives a bad reply, and its bytes are never held
// beyond those bounds. Every byte is looked at once, however slowly a reply
// arrives.
//
// The largest reply the shared list asks for is one batch of the log
// (kLogBatch items of an id, an entry and a station): some 100 KiB on the
// wire, five arrays deep. The bounds leave room for a log whose items carry
// other fields too.

#ifndef TARNVELD_SHARE_REPLY_READER_HPP_
#define TARNVELD_SHARE_REPLY_READER_HPP_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "share/failure.hpp"
#include "share/reply.hpp"

namespace tarnveld::share {

// One whole reply on the wire, in bytes.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{1} << 20;
// The values in one reply, its arrays and their elements at every depth.
inline constexpr std::size_t kMaxReplyValues = 16384;
// Arrays within arrays: an XREAD reply is five deep.
inline constexpr std::size_t kMaxReplyDepth = 6;
// A line's text: a status, an error, a number, a length.
inline constexpr std::size_t kMaxReplyLine = 4096;

class ReplyReader {
 public:
  // Adds bytes as they came.
  void Feed(std::string_view bytes);

  // The next whole reply, if the bytes fed hold one. Once it has failed
  // (`*failure`: kNotRedis for bytes that are not the protocol, kBadReply
  // for a reply past the bounds) it stays failed.
  enum class Status { kReply, kMore, kFailed };
  Status Next(Reply* reply, LinkFailure* failure);

  // Adds every whole reply the bytes fed hold to `replies`; false once it
  // has failed, as Next says.
  bool TakeAll(std::vector<Reply>& replies, LinkFailure* failure);

  // Bytes fed and not yet taken as whole replies.
  std::size_t buffered() const { return buffer_.size() - taken_; }

 private:
  Status Fail(LinkFailure::Kind kind, std::string detail, LinkFailure* failure);
  Reply* Place();
  bool Completed(Reply* reply);

  struct Frame {
    Reply* array;
    std::size_t left;  // elements still to come
  };
  std::string buffer_;
  std::size_t taken_ = 0;            // bytes of whole replies already handed out
  std::size_t at_ = 0;               // the next value's first byte
  std::size_t scanned_ = 0;          // no line end before this
  std::optional<std::size_t> bulk_;  // a string's length, its line read
  Reply root_;
  std::vector<Frame> open_;  // the arrays being filled, outermost first
  std::size_t values_ = 0;
  bool started_ = false;  // root_ holds part of a reply
  std::optional<LinkFailure> failed_;
};

// The replies complete in `bytes` (the fuzz target's way in). `*failure`
// is set when the bytes are not the protocol or a reply is past the bounds;
// the replies before it are returned.
std::vector<Reply> ParseReplies(std::string_view bytes, std::optional<LinkFailure>* failure);

}  // namespace tarnveld::share

#endif  // TARNVELD_SHARE_REPLY_READER_HPP_
