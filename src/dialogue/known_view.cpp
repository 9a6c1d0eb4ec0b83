/*
 * Blanks the whole band of cells first, then looks the call part up in the index and writes the
 * matches that fit, coloured by kind. Blanking before the length check means that rubbing out
 * below three characters empties the rows. KeepCursor stands first in both drawing calls because
 * the cell writes move the cursor and change the foreground.
 */
#include "dialogue/known_view.hpp"

#include <algorithm>

#include "dialogue/layout.hpp"
#include "dialogue/match_cells.hpp"

namespace tarnveld {

namespace {

using namespace layout;

constexpr CellRows kRows{kKnownFirstRow, kKnownRows};
constexpr std::size_t kCells = kRows.cells();
constexpr std::size_t kMinimumLength = 3;

int ColourOf(known::KnownMatch::Kind kind) {
  switch (kind) {
    case known::KnownMatch::Kind::kExact:
      return kKnownExactColour;
    case known::KnownMatch::Kind::kContains:
      return kKnownColour;
    case known::KnownMatch::Kind::kOneAway:
      break;
  }
  return kKnownOneAwayColour;
}

}  // namespace

std::string_view CallPart(std::string_view entry_text) {
  // Without a '-' or blank the search gives npos, and substr then takes the whole text.
  return entry_text.substr(0, entry_text.find_first_of("- "));
}

void ShowKnownCalls(Console& console, const known::KnownCalls& calls, std::string_view entry_text) {
  const KeepCursor keep(console);
  kRows.Blank(console, kKnownColour);
  const std::string_view part = CallPart(entry_text);
  if (part.size() < kMinimumLength) return;
  const known::KnownMatches matches = calls.Find(part, kCells);
  // 15 matches in 12 cells give 11 here, leaving the last cell for "AND 4 MORE"; the second bound
  // keeps the index inside the returned calls.
  const std::size_t shown = std::min(kRows.Shown(matches.count), matches.calls.size());
  for (std::size_t i = 0; i < shown; ++i) {
    const known::KnownMatch& match = matches.calls[i];
    kRows.Put(console, i, calls.Written(match.call), ColourOf(match.kind));
  }
  kRows.PutMore(console, matches.count, kKnownMoreColour);
}

void ClearKnownCalls(Console& console) {
  const KeepCursor keep(console);
  kRows.Blank(console, kKnownColour);
}

std::string KnownCallsNotice(const known::KnownCalls& calls) {
  const std::size_t n = calls.lines_left_out();
  if (n == 0) return {};
  return "KNOWN CALLS: " + std::to_string(n) + (n == 1 ? " LINE" : " LINES") + " LEFT OUT";
}

}  // namespace tarnveld
