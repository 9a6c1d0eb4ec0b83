/*
 * Turns stored entries into three texts: a table of bands against modes, a count by station, and
 * CSV rows. The table and the CSV both pass each key through SplitEntry, which gives parts already
 * escaped for display, or empty ones when the key lacks the form. The two tables count everything
 * into maps first and take their column widths from these, as no line can be aligned before the
 * widest label and number are known. CSV rows need no widths and are written as they come.
 */
#include "tools/summary.hpp"

#include <algorithm>
#include <map>

#include "tools/list_report.hpp"

namespace tarnveld::list_tool {

namespace {

// A blank inside a part, or two dashes in a row (an empty part), fails here. As only codes 33-126
// pass, the one escape a part can need is the doubled backslash, so Capitals later finds no "\x"
// digits to change.
bool IsPart(std::string_view part) {
  return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
    const auto code = static_cast<unsigned char>(c);
    return code >= 33 && code <= 126;
  });
}

// A part holds no blank and is at most 20 bytes, so ShowEntry escapes it
// exactly and drops nothing.
std::string Shown(std::string_view part) { return ShowEntry(SlotKey(part)); }

bool IsNumber(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Bands that are a number of metres, the longest first, then the others in
// key order.
struct BandOrder {
  // Must stay a strict ordering, as std::map takes two bands as one key when neither comes before
  // the other.
  bool operator()(const std::string& a, const std::string& b) const {
    const bool a_number = IsNumber(a), b_number = IsNumber(b);
    if (a_number != b_number) return a_number;
    if (a_number) {
      // Compared as digit strings, so that no length of number overflows.
      const std::string_view x =
          std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size()));
      const std::string_view y =
          std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size()));
      // Without leading zeros the longer number is the larger: "160" (3 digits) comes before "80"
      // (2). At equal length the digits compare as the numbers do, "40" before "20". A band of
      // zeros alone is left empty and sorts after the other numbers.
      if (x.size() != y.size()) return x.size() > y.size();
      if (x != y) return x > y;
    }
    // Also reached by numbers equal but for leading zeros: "080" and "80" stay two rows, "080"
    // first.
    return a < b;
  }
};

// Operators write one band or mode in capitals or small letters as it comes
// ("cw", "CW"): the summary counts them as one, in capitals.
std::string Capitals(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::size_t Width(int n) { return std::to_string(n).size(); }

void PutRight(std::ostream& out, const std::string& text, std::size_t width) {
  // The widths are unsigned, so the test keeps a text wider than its column from asking for a huge
  // run of blanks; it is written whole instead.
  out << std::string(width > text.size() ? width - text.size() : 0, ' ') << text;
}

}  // namespace

// "CALL-40-CW" gives all three parts and has_form; "CALL" gives a call alone; "CALL-40" or four
// parts give nothing.
EntryParts SplitEntry(const SlotKey& key) {
  const std::string_view text = key.trimmed();
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dash = text.find('-', start);
    // After a trailing dash `start` equals the size, which substr allows: the last part is then
    // empty and the key is refused below.
    parts.push_back(text.substr(start, dash == std::string_view::npos ? dash : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  EntryParts result;
  // Tested before the parts are counted, so one bad part leaves the call empty too. An empty key
  // ends here as well, as its single part is empty.
  if (!std::all_of(parts.begin(), parts.end(), IsPart)) return result;
  if (parts.size() == 3) {
    result.has_form = true;
    result.call = Shown(parts[0]);
    result.band = Shown(parts[1]);
    result.mode = Shown(parts[2]);
  } else if (parts.size() == 1) {
    result.call = Shown(parts[0]);
  }
  return result;
}

void WriteSummary(const std::vector<SlotEntry>& entries, std::ostream& out) {
  std::map<std::string, std::map<std::string, int>, BandOrder> counts;
  std::map<std::string, int> mode_totals;
  int formed = 0;
  for (const SlotEntry& entry : entries) {
    const EntryParts parts = SplitEntry(entry.key);
    if (!parts.has_form) continue;
    const std::string band = Capitals(parts.band), mode = Capitals(parts.mode);
    ++counts[band][mode];
    ++mode_totals[mode];
    ++formed;
  }
  const int all = static_cast<int>(entries.size());

  // "total" is also wide enough for the labels "band", "other" and "all". put_label subtracts
  // unsigned sizes, so no label may be wider than this.
  std::size_t label_width = std::string_view("total").size();
  for (const auto& [band, row] : counts) label_width = std::max(label_width, band.size());
  // Every count is at most `all`, so the total column is as wide as it needs.
  const std::size_t total_width = std::max(std::string_view("total").size(), Width(all));
  std::map<std::string, std::size_t> mode_width;
  for (const auto& [mode, total] : mode_totals) {
    // Mode "CW" with a total of 120 needs 3 columns. No cell of a mode exceeds its total, so the
    // total settles the width.
    mode_width[mode] = std::max(mode.size(), Width(total));
  }

  const auto put_label = [&](const std::string& label) {
    out << label << std::string(label_width - label.size(), ' ');
  };
  const auto put_row = [&](const std::string& label, const std::map<std::string, int>& row,
                           int total) {
    put_label(label);
    for (const auto& [mode, width] : mode_width) {
      const auto found = row.find(mode);
      out << "  ";
      // A band holds only the modes counted for it; the others show as 0 so that the columns stay
      // in line.
      PutRight(out, std::to_string(found == row.end() ? 0 : found->second), width);
    }
    out << "  ";
    PutRight(out, std::to_string(total), total_width);
    out << '\n';
  };
  // The rows after the table carry only a total.
  const auto put_count = [&](const std::string& label, int count) {
    put_label(label);
    std::size_t gap = 0;
    // Each mode column takes its width and the two blanks before it: for CW (2) and SSB (3) the
    // gap is 4 + 5 = 9, and two more blanks lead to the total column.
    for (const auto& [mode, width] : mode_width) gap += 2 + width;
    out << std::string(gap + 2, ' ');
    PutRight(out, std::to_string(count), total_width);
    out << '\n';
  };

  put_label("band");
  for (const auto& [mode, width] : mode_width) {
    out << "  ";
    PutRight(out, mode, width);
  }
  out << "  ";
  PutRight(out, "total", total_width);
  out << '\n';
  for (const auto& [band, row] : counts) {
    int total = 0;
    for (const auto& [mode, n] : row) total += n;
    put_row(band, row, total);
  }
  put_row("total", mode_totals, formed);
  // Entries without the form were skipped in the counting loop, so "total" and "other" add up to
  // "all".
  put_count("other", all - formed);
  put_count("all", all);
}

void WriteStationSummary(const std::vector<SlotEntry>& entries, std::ostream& out) {
  constexpr std::string_view kNone = "(none)";
  std::map<std::string, int> counts;
  for (const SlotEntry& entry : entries) {
    ++counts[entry.station.empty() ? std::string(kNone) : entry.station];
  }
  const int all = static_cast<int>(entries.size());
  // The heading is longer than "all", so only a station's name can widen this column.
  std::size_t label_width = std::string_view("station").size();
  for (const auto& [station, n] : counts) label_width = std::max(label_width, station.size());
  const std::size_t count_width = std::max(std::string_view("entries").size(), Width(all));
  const auto put_row = [&](const std::string& label, const std::string& count) {
    out << label << std::string(label_width - label.size(), ' ') << "  ";
    PutRight(out, count, count_width);
    out << '\n';
  };
  out << '\n';
  put_row("station", "entries");
  for (const auto& [station, n] : counts) put_row(station, std::to_string(n));
  put_row("all", std::to_string(all));
}

void WriteCsv(const std::vector<SlotEntry>& entries, std::ostream& out, bool with_station) {
  out << "slot,entry,call,band,mode" << (with_station ? ",station" : "") << "\r\n";
  for (const SlotEntry& entry : entries) {
    const EntryParts parts = SplitEntry(entry.key);
    // The parts come escaped from SplitEntry, so only the whole key goes through ShowEntry;
    // escaping a part again would double its backslashes twice. An entry without the form leaves
    // fields empty but keeps its commas, so later columns do not shift.
    out << entry.slot << ',' << CsvField(ShowEntry(entry.key)) << ',' << CsvField(parts.call) << ','
        << CsvField(parts.band) << ',' << CsvField(parts.mode);
    if (with_station) out << ',' << CsvField(entry.station);
    out << "\r\n";
  }
}

std::string CsvField(std::string_view text) {
  // Blanks at either end are quoted too, as some readers trim them from a bare field.
  const bool quoted = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                      (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quoted) return std::string(text);
  std::string field = "\"";
  for (const char c : text) {
    // A quote inside is doubled: 5"x becomes "5""x".
    if (c == '"') field += '"';
    field += c;
  }
  field += '"';
  return field;
}

}  // namespace tarnveld::list_tool
