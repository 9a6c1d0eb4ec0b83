// The terminal's key decoder on any byte stream, fed in any chunks, with
// Next() and Flush() called at any points. Every key is one the console
// knows, no key comes from nothing, nothing stays held after a flush and a
// drain, and how the bytes between two flushes are cut into reads makes no
// difference to the keys.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/key_codes.hpp"
#include "console/key_decoder.hpp"
#include "fuzz_check.hpp"

namespace tarnveld {
namespace {

// The longest sequence the decoder takes as one key.
constexpr std::size_t kLongestKey = 32;

bool KnownScan(std::uint8_t s) {
  return s == scan::kUnknown || s == scan::kCtrlAt || s == scan::kShiftTab ||
         (s >= scan::kF1 && s <= scan::kF10) || (s >= scan::kHome && s <= scan::kPageUp) ||
         (s >= scan::kLeft && s <= scan::kRight) || (s >= scan::kEnd && s <= scan::kDelete) ||
         s == scan::kF11 || s == scan::kF12 ||
         // Alt with a key: Backspace, the main block, Enter, the digit row
         (s >= scan::kAltBackspace && s <= 53 && s != 15 && s != 29 && s != 42) ||
         (s >= 120 && s <= 131);
}

void CheckKey(const Key& key) {
  if (key.code == 0) {
    FUZZ_CHECK(KnownScan(key.scan));
  } else {
    FUZZ_CHECK(key.scan == 0);
    FUZZ_CHECK(key.code != 127);  // Delete comes as Backspace
  }
}

// A decoder and the tally of what went in and came out.
struct Run {
  explicit Run(bool utf8) : decoder(utf8) {}
  KeyDecoder decoder;
  std::size_t fed = 0;
  std::vector<Key> keys;

  void Feed(const std::string& bytes) {
    decoder.Feed(bytes);
    fed += bytes.size();
  }
  bool NextOne() {
    const std::optional<Key> key = decoder.Next();
    if (!key) return false;
    CheckKey(*key);
    keys.push_back(*key);
    FUZZ_CHECK(keys.size() <= fed);
    return true;
  }
  void Drain() {
    while (NextOne()) {
    }
  }
  // After a flush the decoder gives up everything it holds.
  void FlushAndDrain() {
    decoder.Flush();
    Drain();
    FUZZ_CHECK(!decoder.Pending());
    FUZZ_CHECK(keys.size() <= fed && fed <= keys.size() * kLongestKey);
  }
};

// What a byte that is no part of any sequence becomes.
Key PlainKey(std::uint8_t b) {
  if (b == 127 || b == kBackspaceCode) return Key{kBackspaceCode, 0};
  if (b == 0) return Key{0, scan::kCtrlAt};
  return Key{b, 0};
}

}  // namespace
}  // namespace tarnveld

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnveld;
  if (size == 0) return 0;
  const bool utf8 = data[0] & 1;

  // As the input says: reads of 1-16 bytes, a few Next() calls, flushes.
  Run free_run(utf8);
  // The same bytes, with a drain after each read and a flush only where the
  // free run flushed and drained: cut into its reads, and whole.
  Run cut_run(utf8), whole_run(utf8);
  std::string segment;
  auto end_segment = [&] {
    whole_run.Feed(segment);
    whole_run.Drain();
    whole_run.FlushAndDrain();
    cut_run.FlushAndDrain();
    FUZZ_CHECK(cut_run.keys == whole_run.keys);
    // Without escape sequences and UTF-8 every byte is a key of its own.
    bool plain = true;
    for (char c : segment)
      plain = plain && c != kEscCode && !(utf8 && static_cast<std::uint8_t>(c) >= 0x80);
    if (plain) {
      const std::size_t first = whole_run.keys.size() - segment.size();
      for (std::size_t k = 0; k < segment.size(); ++k) {
        FUZZ_CHECK(whole_run.keys[first + k] == PlainKey(static_cast<std::uint8_t>(segment[k])));
      }
    }
    segment.clear();
  };

  std::size_t i = 1;
  while (i < size) {
    const std::uint8_t op = data[i++];
    if (op < 0x80) {
      const std::size_t n = std::min<std::size_t>((op & 15) + 1, size - i);
      const std::string chunk(reinterpret_cast<const char*>(data + i), n);
      i += n;
      free_run.Feed(chunk);
      cut_run.Feed(chunk);
      cut_run.Drain();
      segment += chunk;
    } else if (op < 0xA0) {
      for (int n = op & 31; n > 0 && free_run.NextOne(); --n) {
      }
    } else if (op < 0xC0) {
      free_run.decoder.Flush();
    } else {
      free_run.FlushAndDrain();
      end_segment();
    }
  }
  free_run.FlushAndDrain();
  end_segment();
  FUZZ_CHECK(free_run.fed == whole_run.fed);
  return 0;
}
