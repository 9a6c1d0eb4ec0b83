#include "known/known_calls.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "dupelist/file_system.hpp"

namespace tarnveld::known {

namespace {

constexpr int kSymbols = 37;  // '/', '0'-'9', 'A'-'Z'
constexpr std::size_t kTrigrams = kSymbols * kSymbols * kSymbols;
// A place of a string: a symbol plus one, or 0 past its end.
constexpr std::size_t kBase = kSymbols + 1;

// A call character's place among the kSymbols, in byte order, or -1.
constexpr std::array<signed char, 256> kSymbolOf = [] {
  std::array<signed char, 256> table{};
  table.fill(-1);
  table['/'] = 0;
  for (int d = 0; d < 10; ++d) table['0' + d] = static_cast<signed char>(1 + d);
  for (int l = 0; l < 26; ++l) {
    table['A' + l] = static_cast<signed char>(11 + l);
    table['a' + l] = static_cast<signed char>(11 + l);
  }
  return table;
}();

int SymbolOf(char c) { return kSymbolOf[static_cast<unsigned char>(c)]; }

char ToUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperOf(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = ToUpper(c);
  return upper;
}

// The triple at `at` in `upper`, all call characters.
std::size_t TrigramAt(std::string_view upper, std::size_t at) {
  return (static_cast<std::size_t>(SymbolOf(upper[at])) * kSymbols +
          static_cast<std::size_t>(SymbolOf(upper[at + 1]))) *
             kSymbols +
         static_cast<std::size_t>(SymbolOf(upper[at + 2]));
}

// The numbers 0 to n - 1 in the order of the strings that `symbol_at(i,
// k)` spells, k from 0 to longest - 1, each symbol 0 to kSymbols (0 past
// the end of a string), those equal in their first order: a radix sort,
// from the last place to the first, so that no two strings are compared.
template <class SymbolAt>
std::vector<std::uint32_t> StableOrder(std::uint32_t n, std::size_t longest, SymbolAt symbol_at) {
  // Few strings are sorted a place a pass, as a wider pass would spend more
  // on its counts than on them.
  const std::size_t places = n < 4096 ? 1 : 3;
  std::size_t buckets = 1;
  for (std::size_t k = 0; k < places; ++k) buckets *= kBase;
  std::vector<std::uint32_t> order(n), next(n), digits(n);
  for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
  std::vector<std::uint32_t> starts(buckets + 1);
  // The places end - places to end - 1 a pass, those before 0 as 0 (k is
  // the place plus `places`, so as never to go below 0).
  for (std::size_t end = longest; end > 0; end = end > places ? end - places : 0) {
    std::fill(starts.begin(), starts.end(), 0);
    for (std::uint32_t p = 0; p < n; ++p) {
      std::size_t digit = 0;
      for (std::size_t k = end; k < end + places; ++k) {
        digit = digit * kBase + (k >= places ? symbol_at(order[p], k - places) : 0);
      }
      digits[p] = static_cast<std::uint32_t>(digit);
      ++starts[digit + 1];
    }
    for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
    for (std::uint32_t p = 0; p < n; ++p) next[starts[digits[p]]++] = order[p];
    order.swap(next);
  }
  return order;
}

// Whether `a` and `b` differ by exactly one character changed, added or
// taken away.
bool OneEditApart(std::string_view a, std::string_view b) {
  if (a.size() < b.size()) std::swap(a, b);
  if (a.size() - b.size() > 1) return false;
  std::size_t i = 0;
  while (i < b.size() && a[i] == b[i]) ++i;
  if (a.size() == b.size()) {
    if (i == a.size()) return false;
    for (std::size_t j = i + 1; j < a.size(); ++j) {
      if (a[j] != b[j]) return false;
    }
    return true;
  }
  for (std::size_t j = i; j < b.size(); ++j) {
    if (a[j + 1] != b[j]) return false;
  }
  return true;
}

// `s` compared with `key` on at most key.size() characters read backwards
// from its end: <0, 0 (s ends with key) or >0.
int CompareEnd(std::string_view s, std::string_view reversed_key) {
  const std::size_t n = std::min(s.size(), reversed_key.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto a = static_cast<unsigned char>(s[s.size() - 1 - i]);
    const auto b = static_cast<unsigned char>(reversed_key[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  return s.size() < reversed_key.size() ? -1 : 0;
}

// The two places the jump tables go by: the first two characters, or the
// last two read backwards, each its symbol plus one (0 past the end).
std::size_t PairDigit(char first, char second) {
  return static_cast<std::size_t>(SymbolOf(first) + 1) * kBase +
         static_cast<std::size_t>(second == '\0' ? 0 : SymbolOf(second) + 1);
}

// A line of the file as a call: its trailing CR, then the blanks and tabs
// around it taken off.
std::string_view Trimmed(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

// One call of the file while the index is made: where its upper-case form
// stands in the upper-case copy, its length and which characters are small.
struct Found {
  std::uint32_t offset;
  std::uint32_t length_and_small;  // length in the low 5 bits, the mask above
  std::uint32_t length() const { return length_and_small & 31u; }
  std::uint32_t small() const { return length_and_small >> 5; }
};
static_assert(kMaxCallLength < 32 && kMaxCallLength + 5 <= 32);

}  // namespace

bool IsCallCharacter(char c) { return SymbolOf(c) >= 0; }

KnownCalls KnownCalls::Parse(std::string_view text) {
  KnownCalls calls;
  std::string upper;
  upper.reserve(text.size());
  std::vector<Found> found;
  // Room for a call a line of two bytes, so that it is never moved; the
  // pages not used are never touched.
  found.reserve(text.size() / 2 + 1);
  std::size_t longest = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trimmed(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    std::array<char, kMaxCallLength> call{};
    std::uint32_t small = 0;
    bool sound = line.size() <= kMaxCallLength;
    for (std::size_t k = 0; sound && k < line.size(); ++k) {
      sound = IsCallCharacter(line[k]);
      if (line[k] >= 'a') small |= 1u << k;
      call[k] = ToUpper(line[k]);
    }
    if (!sound) {
      ++calls.left_out_;
      continue;
    }
    longest = std::max(longest, line.size());
    found.push_back({static_cast<std::uint32_t>(upper.size()),
                     static_cast<std::uint32_t>(line.size()) | small << 5});
    upper.append(call.data(), line.size());
  }
  const auto form = [&upper](const Found& f) {
    return std::string_view(upper).substr(f.offset, f.length());
  };
  // Stable, so that the first of a call met again comes first and is the
  // one kept. Files come sorted, or nearly: the sorted start stays, and
  // what follows is sorted and merged into it.
  const auto n_found = static_cast<std::uint32_t>(found.size());
  std::uint32_t sorted = std::min<std::uint32_t>(1, n_found);
  while (sorted < n_found && form(found[sorted - 1]) <= form(found[sorted])) ++sorted;
  std::vector<std::uint32_t> rest =
      StableOrder(n_found - sorted, longest, [&](std::uint32_t i, std::size_t k) -> std::size_t {
        const Found& f = found[sorted + i];
        return k < f.length() ? 1 + SymbolOf(upper[f.offset + k]) : 0;
      });
  std::vector<std::uint32_t> order(n_found);
  for (std::uint32_t i = 0; i < sorted; ++i) order[i] = i;
  for (std::uint32_t i = 0; i < rest.size(); ++i) order[sorted + i] = sorted + rest[i];
  std::vector<std::uint32_t>().swap(rest);
  std::inplace_merge(
      order.begin(), order.begin() + sorted, order.end(),
      [&](std::uint32_t a, std::uint32_t b) { return form(found[a]) < form(found[b]); });
  calls.text_.reserve(upper.size());
  calls.starts_.reserve(found.size() + 1);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Found& f = found[order[i]];
    if (i > 0 && form(f) == form(found[order[i - 1]])) continue;
    if (f.small() != 0) {
      calls.small_.emplace_back(static_cast<std::uint32_t>(calls.starts_.size()), f.small());
    }
    calls.starts_.push_back(static_cast<std::uint32_t>(calls.text_.size()));
    calls.text_ += form(f);
  }
  calls.starts_.push_back(static_cast<std::uint32_t>(calls.text_.size()));
  if (found.empty()) calls.starts_.clear();
  std::vector<Found>().swap(found);
  std::vector<std::uint32_t>().swap(order);
  std::string().swap(upper);
  const auto n = static_cast<std::uint32_t>(calls.size());

  calls.by_reversed_ = StableOrder(n, longest, [&calls](std::uint32_t i, std::size_t k) {
    const std::string_view u = calls.Upper(i);
    return k < u.size() ? std::size_t{1} + SymbolOf(u[u.size() - 1 - k]) : std::size_t{0};
  });
  // The calls of each length, in call order.
  calls.length_starts_.fill(0);
  for (std::uint32_t i = 0; i < n; ++i) ++calls.length_starts_[calls.Upper(i).size() + 1];
  for (std::size_t l = 1; l < calls.length_starts_.size(); ++l) {
    calls.length_starts_[l] += calls.length_starts_[l - 1];
  }
  calls.by_length_.resize(n);
  {
    std::array<std::uint32_t, kMaxCallLength + 2> next_of_length = calls.length_starts_;
    for (std::uint32_t i = 0; i < n; ++i)
      calls.by_length_[next_of_length[calls.Upper(i).size()]++] = i;
  }
  calls.length_text_.reserve(calls.text_.size());
  for (const std::uint32_t i : calls.by_length_) calls.length_text_ += calls.Upper(i);
  for (std::size_t l = 1; l < calls.length_text_starts_.size(); ++l) {
    calls.length_text_starts_[l] =
        calls.length_text_starts_[l - 1] +
        (calls.length_starts_[l] - calls.length_starts_[l - 1]) * (l - 1);
  }
  // The jump tables: how many calls come before each pair of places.
  const auto jumps = [n](auto&& digit_of) {
    std::vector<std::uint32_t> jump(kBase * kBase + 1, 0);
    for (std::uint32_t i = 0; i < n; ++i) ++jump[digit_of(i) + 1];
    for (std::size_t d = 1; d < jump.size(); ++d) jump[d] += jump[d - 1];
    return jump;
  };
  calls.first_two_ = jumps([&calls](std::uint32_t i) {
    const std::string_view u = calls.Upper(i);
    return PairDigit(u[0], u.size() > 1 ? u[1] : '\0');
  });
  calls.last_two_ = jumps([&calls](std::uint32_t r) {
    const std::string_view u = calls.Upper(calls.by_reversed_[r]);
    return PairDigit(u.back(), u.size() > 1 ? u[u.size() - 2] : '\0');
  });

  // Each call's distinct triples, counted, then filled in call order.
  calls.trigram_starts_.assign(kTrigrams + 1, 0);
  const auto each_trigram = [&calls](std::uint32_t call, auto&& use) {
    const std::string_view u = calls.Upper(call);
    std::array<std::size_t, kMaxCallLength> seen{};
    for (std::size_t k = 0; k + 3 <= u.size(); ++k) {
      seen[k] = TrigramAt(u, k);
      if (std::find(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(k), seen[k]) ==
          seen.begin() + static_cast<std::ptrdiff_t>(k)) {
        use(seen[k]);
      }
    }
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    each_trigram(i, [&](std::size_t t) { ++calls.trigram_starts_[t + 1]; });
  }
  for (std::size_t t = 0; t < kTrigrams; ++t) {
    calls.trigram_starts_[t + 1] += calls.trigram_starts_[t];
  }
  calls.trigram_calls_.resize(calls.trigram_starts_[kTrigrams]);
  std::vector<std::uint32_t> next(calls.trigram_starts_.begin(), calls.trigram_starts_.end() - 1);
  for (std::uint32_t i = 0; i < n; ++i) {
    each_trigram(i, [&](std::size_t t) { calls.trigram_calls_[next[t]++] = i; });
  }
  return calls;
}

std::string KnownCalls::Written(std::uint32_t call) const {
  std::string written(Upper(call));
  const auto small = std::lower_bound(small_.begin(), small_.end(),
                                      std::pair<std::uint32_t, std::uint32_t>(call, 0));
  if (small != small_.end() && small->first == call) {
    for (std::size_t k = 0; k < written.size(); ++k) {
      if ((small->second >> k & 1u) != 0) written[k] = static_cast<char>(written[k] - 'A' + 'a');
    }
  }
  return written;
}

std::vector<std::uint32_t> KnownCalls::Containing(std::string_view upper) const {
  std::vector<std::uint32_t> calls;
  if (!std::all_of(upper.begin(), upper.end(), IsCallCharacter)) return calls;
  const auto n = static_cast<std::uint32_t>(size());
  if (upper.size() < 3) {
    for (std::uint32_t i = 0; i < n; ++i) {
      if (Upper(i).find(upper) != std::string_view::npos) calls.push_back(i);
    }
    return calls;
  }
  // The two rarest triples (the same one twice for a part of 3), their
  // calls read in order and met: only those that hold both are checked.
  const auto count = [this](std::size_t t) { return trigram_starts_[t + 1] - trigram_starts_[t]; };
  std::size_t rarest = TrigramAt(upper, 0), second = rarest;
  for (std::size_t k = 1; k + 3 <= upper.size(); ++k) {
    const std::size_t t = TrigramAt(upper, k);
    if (t == rarest) continue;
    if (count(t) < count(rarest)) {
      second = rarest;
      rarest = t;
    } else if (second == rarest || count(t) < count(second)) {
      second = t;
    }
  }
  const std::uint32_t* other = trigram_calls_.data() + trigram_starts_[second];
  const std::uint32_t* const other_end = trigram_calls_.data() + trigram_starts_[second + 1];
  for (std::uint32_t p = trigram_starts_[rarest]; p < trigram_starts_[rarest + 1]; ++p) {
    const std::uint32_t call = trigram_calls_[p];
    while (other != other_end && *other < call) ++other;
    if (other == other_end) break;
    if (*other != call) continue;
    if (upper.size() == 3 || Upper(call).find(upper) != std::string_view::npos) {
      calls.push_back(call);
    }
  }
  return calls;
}

KnownCalls::Range KnownCalls::Beginning(std::string_view head, Range within) const {
  if (!std::all_of(head.begin(), head.end(), IsCallCharacter)) return {0, 0};
  if (head.size() <= 2) {
    if (head.empty()) return {0, static_cast<std::uint32_t>(size())};
    const std::size_t d = PairDigit(head[0], head.size() == 2 ? head[1] : '\0');
    return {first_two_[d], first_two_[head.size() == 2 ? d + 1 : d + kBase]};
  }
  const auto order = [&](std::uint32_t call) {
    return std::string_view(Upper(call)).substr(0, head.size()).compare(head);
  };
  std::uint32_t a = within.first, b = within.second;
  while (a < b) {
    const std::uint32_t m = a + (b - a) / 2;
    if (order(m) < 0) {
      a = m + 1;
    } else {
      b = m;
    }
  }
  const std::uint32_t first = a;
  b = within.second;
  while (a < b) {
    const std::uint32_t m = a + (b - a) / 2;
    if (order(m) <= 0) {
      a = m + 1;
    } else {
      b = m;
    }
  }
  return {first, a};
}

KnownCalls::Range KnownCalls::Ending(std::string_view tail, Range within) const {
  if (!std::all_of(tail.begin(), tail.end(), IsCallCharacter)) return {0, 0};
  const std::string reversed(tail.rbegin(), tail.rend());
  if (reversed.size() <= 2) {
    if (reversed.empty()) return {0, static_cast<std::uint32_t>(size())};
    const std::size_t d = PairDigit(reversed[0], reversed.size() == 2 ? reversed[1] : '\0');
    return {last_two_[d], last_two_[reversed.size() == 2 ? d + 1 : d + kBase]};
  }
  const auto from = by_reversed_.begin();
  const auto first =
      std::partition_point(from + within.first, from + within.second,
                           [&](std::uint32_t c) { return CompareEnd(Upper(c), reversed) < 0; });
  const auto last = std::partition_point(first, from + within.second, [&](std::uint32_t c) {
    return CompareEnd(Upper(c), reversed) <= 0;
  });
  return {static_cast<std::uint32_t>(first - from), static_cast<std::uint32_t>(last - from)};
}

std::vector<std::uint32_t> KnownCalls::OneAway(std::string_view upper) const {
  const std::size_t n = upper.size();
  if (n > kMaxCallLength + 1) return {};
  // heads[h]: the calls that begin with the first h characters; tails[h]:
  // those that end with the characters from h on. The ranges of longer
  // heads and tails lie within those of shorter ones.
  std::array<Range, kMaxCallLength + 2> heads{}, tails{};
  heads[0] = {0, static_cast<std::uint32_t>(size())};
  for (std::size_t h = 1; h < n; ++h) heads[h] = Beginning(upper.substr(0, h), heads[h - 1]);
  tails[n] = {0, static_cast<std::uint32_t>(size())};
  for (std::size_t h = n; h-- > (n == 1 ? 0 : 1);) {
    tails[h] = Ending(upper.substr(h), tails[h + 1]);
  }
  // Of a head's range only the calls of n - 1 to n + 1 characters are
  // read: in by_length_, where each length's calls of the range lie
  // together.
  const std::size_t shortest = std::max<std::size_t>(n, 2) - 1;
  const std::size_t longest = std::min(n + 1, kMaxCallLength);
  const auto of_length = [&](Range head, std::size_t length) -> Range {
    const auto bucket = by_length_.begin();
    const auto first = std::lower_bound(bucket + length_starts_[length],
                                        bucket + length_starts_[length + 1], head.first);
    const auto last = std::lower_bound(first, bucket + length_starts_[length + 1], head.second);
    return {static_cast<std::uint32_t>(first - bucket), static_cast<std::uint32_t>(last - bucket)};
  };
  const auto head_calls = [&](Range head) {
    std::uint64_t count = 0;
    if (head.first == head.second) return count;
    for (std::size_t length = shortest; length <= longest; ++length) {
      const Range in = of_length(head, length);
      count += in.second - in.first;
    }
    return count;
  };
  // The split whose calls cost least to read: the head's are read in order,
  // the tail's out of order, each at the price of several.
  constexpr std::uint64_t kTailPrice = 8;
  const auto cost = [&](std::size_t h) {
    return head_calls(heads[h]) + kTailPrice * (tails[h].second - tails[h].first);
  };
  std::size_t split = n == 1 ? 0 : 1;
  std::uint64_t least = cost(split);
  for (std::size_t h = split + 1; h < n; ++h) {
    if (const std::uint64_t c = cost(h); c < least) {
      split = h;
      least = c;
    }
  }
  const Range head = heads[split], tail = tails[split];
  const auto fits = [&](std::uint32_t call) {
    const std::string_view u = Upper(call);
    return u.size() + 1 >= n && u.size() <= n + 1 && OneEditApart(u, upper) &&
           u.find(upper) == std::string_view::npos;
  };
  std::vector<std::uint32_t> calls;
  if (head.first != head.second) {
    for (std::size_t length = shortest; length <= longest; ++length) {
      const Range in = of_length(head, length);
      // One after another in length_text_, each `length` long.
      const char* u = length_text_.data() + length_text_starts_[length] +
                      (in.first - length_starts_[length]) * length;
      for (std::uint32_t p = in.first; p < in.second; ++p, u += length) {
        const std::string_view call(u, length);
        if (OneEditApart(call, upper) && call.find(upper) == std::string_view::npos) {
          calls.push_back(by_length_[p]);
        }
      }
    }
  }
  for (std::uint32_t r = tail.first; r < tail.second; ++r) {
    const std::uint32_t call = by_reversed_[r];
    if ((call < head.first || call >= head.second) && fits(call)) calls.push_back(call);
  }
  std::sort(calls.begin(), calls.end());
  return calls;
}

KnownMatches KnownCalls::Find(std::string_view part, std::size_t limit) const {
  KnownMatches matches;
  if (part.empty() || size() == 0) return matches;
  const std::string upper = UpperOf(part);
  const std::vector<std::uint32_t> containing = Containing(upper);
  const std::vector<std::uint32_t> one_away = OneAway(upper);
  matches.count = containing.size() + one_away.size();
  for (const std::uint32_t call : containing) {
    if (matches.calls.size() == limit) return matches;
    matches.calls.push_back(
        {call, Upper(call) == upper ? KnownMatch::Kind::kExact : KnownMatch::Kind::kContains});
  }
  for (const std::uint32_t call : one_away) {
    if (matches.calls.size() == limit) return matches;
    matches.calls.push_back({call, KnownMatch::Kind::kOneAway});
  }
  return matches;
}

namespace {

// Why the file layer's `error` (a negated errno) refuses the file.
std::string Refusal(int error) {
  switch (error) {
    case -ENOENT:
      return "no such file";
    case -EISDIR:
      return "is a directory";
    case -EINVAL:
      return "is not a regular file";
    default:
      return std::string("cannot be read: ") + std::strerror(-error);
  }
}

}  // namespace

KnownFile ReadKnownCalls(FileSystem& fs, const std::string& path) {
  KnownFile file;
  off_t size = 0;
  int r = fs.GetFileSize(path, &size);
  std::vector<std::uint8_t> bytes;
  FileInfo info;
  // Asked for one byte more than allowed, in case it grew since.
  if (r == 0 && static_cast<std::uint64_t>(size) <= kMaxFileSize) {
    r = fs.ReadPart(path, 0, kMaxFileSize + 1, &bytes, &info);
    size = info.size;
  }
  if (r < 0) {
    file.problem = Refusal(r);
  } else if (static_cast<std::uint64_t>(size) > kMaxFileSize) {
    file.problem = "is larger than 16 MiB";
  } else {
    file.calls = KnownCalls::Parse(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (file.calls.size() == 0) file.problem = "holds no call";
  }
  return file;
}

}  // namespace tarnveld::known
