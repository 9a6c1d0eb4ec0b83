// The known calls of `tarnveld --known FILE`: the calls a file such as
// MASTER.SCP says are active in contests, read once at the start into one
// index that answers, for the call part being typed, which known calls
// contain it and which are one character away from it. Knows no screen and
// nothing of the list.
//
// The file: one call a line. A line loses its trailing CR, then the blanks
// and tabs around it; what is then empty or starts with '#' is skipped. A
// call is 1 to kMaxCallLength characters, each A-Z a-z 0-9 or '/'; every
// other line is left out and counted. Calls are compared without regard to
// capitals: a call met again, in any capitals, is kept once, as it was
// first written.
//
// The index's layout (all in the byte order of the calls' upper-case forms,
// a call's number being its place in that order):
//   text_          the upper-case forms, one after another, no separator;
//   starts_        where call i begins in text_, and one past the last call,
//                  so call i is text_[starts_[i], starts_[i + 1]);
//   small_         (call, mask) for the few calls written with small
//                  letters, by call: bit k set means character k is small;
//   by_reversed_   the call numbers in the order of the upper-case forms
//                  read backwards;
//   by_length_, length_starts_
//                  the call numbers of each length, in call order:
//                  by_length_[length_starts_[l], length_starts_[l + 1]);
//   length_text_, length_text_starts_
//                  their upper-case forms in that order, those of length l
//                  from length_text_starts_[l] on, l characters each;
//   first_two_     for each pair of places (a call character's symbol plus
//                  one, or 0 past the end) the first call whose first two
//                  characters come at or after it: the jump to the calls
//                  that begin with one or two characters;
//   last_two_      the same for the last two characters read backwards,
//                  as places of by_reversed_;
//   trigram_starts_, trigram_calls_
//                  for each of the 37^3 triples of call characters, the
//                  calls holding it at least once, ascending:
//                  trigram_calls_[trigram_starts_[t], trigram_starts_[t+1]).
// With the Debian file (85,456 calls) that is about 3.4 MB.
//
// The searches:
//   - containing: a call holding a part of 3 or more characters holds each
//     of its triples, so only the calls in both lists of the part's two
//     rarest triples (met by reading both in order) are candidates, each
//     checked whole; already in call order.
//   - one away (pigeonhole on two pieces): a call one edit away from a part
//     of n characters, split at any h, either begins with the part's first
//     h characters (the edit lies in the rest) or ends with its last n - h
//     (the edit lies in the first h). Both are ranges found by binary
//     search, the first in call order, the second in by_reversed_. The h
//     from 1 to n - 1 whose ranges cost least to read is taken (a call of
//     the second, read out of order, costs as much as eight of the first).
//     Only calls of n - 1 to n + 1 characters are checked, those of the
//     first range read one after another from length_text_. The ranges of one or two
//     characters come from the jump tables, longer ones by binary search
//     within them.
// No search compares every call, save the containing search for parts of
// fewer than 3 characters, which the dialogue never makes.

#ifndef TARNVELD_KNOWN_KNOWN_CALLS_HPP_
#define TARNVELD_KNOWN_KNOWN_CALLS_HPP_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnveld {

class FileSystem;

namespace known {

inline constexpr std::size_t kMaxCallLength = 20;
// A larger file is refused: several times the Debian file's half megabyte.
inline constexpr std::size_t kMaxFileSize = 16u << 20;

// 'A'-'Z', 'a'-'z', '0'-'9' and '/'.
bool IsCallCharacter(char c);

// What one search found.
struct KnownMatch {
  enum class Kind {
    kExact,     // the part itself, without regard to capitals
    kContains,  // holds the part
    kOneAway,   // one character changed, added or taken away
  };
  std::uint32_t call = 0;  // the call's number, for KnownCalls::Written
  Kind kind = Kind::kContains;
  friend bool operator==(const KnownMatch&, const KnownMatch&) = default;
};

struct KnownMatches {
  // The first calls found, at most the limit asked for: those containing
  // the part (the exact one among them), then those one away and not
  // containing it, each group in call order.
  std::vector<KnownMatch> calls;
  std::size_t count = 0;  // how many were found in all
};

class KnownCalls {
 public:
  KnownCalls() = default;

  // The calls of `text`, a whole file's bytes, as the rules above read it.
  static KnownCalls Parse(std::string_view text);

  std::size_t size() const { return starts_.empty() ? 0 : starts_.size() - 1; }
  // The lines of the file that were left out.
  std::size_t lines_left_out() const { return left_out_; }

  // Call number `call` as the file writes it.
  // REQUIRES: call < size().
  std::string Written(std::uint32_t call) const;

  // The calls that contain `part` or are one character away from it,
  // capitals ignored; the first `limit` of them in `calls`. An empty part
  // finds nothing.
  KnownMatches Find(std::string_view part, std::size_t limit) const;

 private:
  std::string_view Upper(std::uint32_t call) const {
    return std::string_view(text_).substr(starts_[call], starts_[call + 1] - starts_[call]);
  }
  std::vector<std::uint32_t> Containing(std::string_view upper) const;
  std::vector<std::uint32_t> OneAway(std::string_view upper) const;
  using Range = std::pair<std::uint32_t, std::uint32_t>;  // [first, second)
  // The calls that begin with `head`: a range of call numbers, which lies
  // within `within` when head is longer than 2.
  Range Beginning(std::string_view head, Range within) const;
  // The calls that end with `tail`: a range of by_reversed_, likewise.
  Range Ending(std::string_view tail, Range within) const;

  std::string text_;
  std::vector<std::uint32_t> starts_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> small_;
  std::vector<std::uint32_t> by_reversed_;
  std::vector<std::uint32_t> trigram_starts_;
  std::vector<std::uint32_t> trigram_calls_;
  std::vector<std::uint32_t> by_length_;
  std::array<std::uint32_t, kMaxCallLength + 2> length_starts_{};
  std::string length_text_;
  std::array<std::size_t, kMaxCallLength + 2> length_text_starts_{};
  std::vector<std::uint32_t> first_two_;
  std::vector<std::uint32_t> last_two_;
  std::size_t left_out_ = 0;
};

// What reading the file at `path` gave: the calls, or why it is refused
// ("no such file", "is a directory", ...; the path is not in it).
struct KnownFile {
  KnownCalls calls;
  std::string problem;  // empty when read
};

// Reads `path` through `fs`. Refused when it is missing or unreadable, a
// directory or anything else than a regular file (so that nothing is waited
// on), larger than kMaxFileSize, or holds no call.
KnownFile ReadKnownCalls(FileSystem& fs, const std::string& path);

}  // namespace known
}  // namespace tarnveld

#endif  // TARNVELD_KNOWN_KNOWN_CALLS_HPP_
