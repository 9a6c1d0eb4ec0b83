// Fuzz target for the known calls' file (--known FILE): any bytes it can
// hold.
//
// Properties: reading never crashes; every call kept is 1 to 20 call
// characters, each once (capitals ignored), in the byte order of their
// capitals; the calls written one a line read back as the same calls with
// none left out; and what a search finds holds the part or lies one
// character away from it, those holding it first, never more than asked.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "known/known_calls.hpp"

namespace {

using namespace tarnveld::known;

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// Whether `a` and `b` are one character changed, added or taken away apart.
bool OneApart(const std::string& a, const std::string& b) {
  if (a.size() == b.size()) {
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i];
    return differ == 1;
  }
  const std::string& longer = a.size() > b.size() ? a : b;
  const std::string& shorter = a.size() > b.size() ? b : a;
  if (longer.size() != shorter.size() + 1) return false;
  for (std::size_t i = 0; i < longer.size(); ++i) {
    if (longer.substr(0, i) + longer.substr(i + 1) == shorter) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const KnownCalls calls = KnownCalls::Parse(text);
  std::string again;
  std::string before;
  for (std::uint32_t i = 0; i < calls.size(); ++i) {
    const std::string call = calls.Written(i);
    FUZZ_CHECK(!call.empty() && call.size() <= kMaxCallLength);
    for (const char c : call) FUZZ_CHECK(IsCallCharacter(c));
    FUZZ_CHECK(i == 0 || before < Upper(call));
    before = Upper(call);
    again += call + "\n";
  }
  const KnownCalls reread = KnownCalls::Parse(again);
  FUZZ_CHECK(reread.size() == calls.size() && reread.lines_left_out() == 0);
  for (std::uint32_t i = 0; i < calls.size(); ++i)
    FUZZ_CHECK(reread.Written(i) == calls.Written(i));

  // Parts: the first line's first bytes, and the first call cut short.
  std::string_view first = text.substr(0, text.find('\n'));
  first = first.substr(0, 12);
  for (const std::string_view part :
       {first, calls.size() > 0 ? std::string_view(before).substr(1) : std::string_view()}) {
    const std::size_t limit = 12;
    const KnownMatches found = calls.Find(part, limit);
    FUZZ_CHECK(found.calls.size() <= limit && found.calls.size() <= found.count);
    FUZZ_CHECK(found.count <= calls.size());
    const std::string p = Upper(part);
    bool one_away_seen = false;
    for (const KnownMatch& m : found.calls) {
      FUZZ_CHECK(m.call < calls.size());
      const std::string c = Upper(calls.Written(m.call));
      if (m.kind == KnownMatch::Kind::kOneAway) {
        one_away_seen = true;
        FUZZ_CHECK(c.find(p) == std::string::npos && OneApart(c, p));
      } else {
        FUZZ_CHECK(!one_away_seen && c.find(p) != std::string::npos);
        FUZZ_CHECK((m.kind == KnownMatch::Kind::kExact) == (c == p));
      }
    }
  }
  return 0;
}
