// tarnveld-list --summary and --csv: the entries read as CALL-BAND-MODE.
//
// Operators type a contact as a call sign with band and mode joined by "-",
// such as "QX7ZRK-80-CW". An entry has that form when, with its trailing
// blanks dropped, it splits at every "-" into exactly three parts, each
// non-empty and made only of printable characters other than the blank
// (codes 33 to 126). The CSV shows every entry and its parts as typed; the
// summary counts bands and modes without regard to capitals ("cw" and "CW"
// are one mode, shown as "CW"), but otherwise as they stand: "80" and "080"
// are two bands. Nothing is guessed for any other entry.
//
// Both reports take the entries as a list of (slot, key), whatever file they
// came from, and only write to the stream they are given.

#ifndef TARNVELD_TOOLS_SUMMARY_HPP_
#define TARNVELD_TOOLS_SUMMARY_HPP_

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "dupelist/dupe_list.hpp"

namespace tarnveld::list_tool {

// An entry and the slot that holds it; for a shared list also the station
// id of the position that stored it ("" when unknown).
struct SlotEntry {
  int slot = 0;
  SlotKey key;
  std::string station;
};

// The parts of an entry, each shown escaped as ShowEntry shows an entry.
// For an entry of the form CALL-BAND-MODE all three are set and has_form is
// true; an entry of one part (no "-", no blank) is a call alone; every
// other entry has no parts.
struct EntryParts {
  bool has_form = false;
  std::string call;
  std::string band;
  std::string mode;
};

EntryParts SplitEntry(const SlotKey& key);

// The entries counted by band (rows) and mode (columns), capitals and small
// letters counted as one and shown in capitals, with a total for
// each row and column; then a row "other" with the number of entries that
// do not have the form, and a row "all" with the number of entries.
// Bands that are a plain number of metres come first, the longest first
// (160 before 80 before 10); other bands follow in key order, and modes are
// in key order. Counts are right-aligned in columns as wide as needed.
void WriteSummary(const std::vector<SlotEntry>& entries, std::ostream& out);

// For a shared list, after WriteSummary: a blank line, then the entries
// counted by the station that stored them, one row a station in key order,
// "(none)" for entries that name none, and a row "all".
void WriteStationSummary(const std::vector<SlotEntry>& entries, std::ostream& out);

// One line per entry, in the order given, after the header line
// "slot,entry,call,band,mode": the slot, the entry as ShowEntry shows it,
// and its parts, empty where it has none; `with_station` adds a last column
// "station". Fields are quoted as RFC 4180 says and lines end with CR LF.
void WriteCsv(const std::vector<SlotEntry>& entries, std::ostream& out, bool with_station = false);

// `text` as one CSV field: as it stands, or in double quotes with every
// quote doubled when it holds a comma, a quote, a CR or LF, or begins or
// ends with a blank (which some spreadsheets would otherwise trim).
std::string CsvField(std::string_view text);

}  // namespace tarnveld::list_tool

#endif  // TARNVELD_TOOLS_SUMMARY_HPP_
