#include "tools/list_report.hpp"

#include <cerrno>
#include <cstring>
#include <memory>

#include "dupelist/damage.hpp"
#include "dupelist/list_file.hpp"
#include "dupelist/list_format.hpp"
#include "tools/summary.hpp"

#ifndef TARNVELD_VERSION
#error "TARNVELD_VERSION must be defined by the build"
#endif

namespace tarnveld::list_tool {

namespace {

enum class Report { kTyped, kSorted, kCount, kCheck, kSummary, kCsv };

constexpr std::string_view kUsage =
    "usage: tarnveld-list [--sorted | --count | --check | --summary | --csv] [FILE]\n";

constexpr std::string_view kHelp =
    "Shows what a tarnveld list file holds, without changing it. FILE is\n"
    "TARNVELD.LST in the current directory unless another is named.\n"
    "\n"
    "  (no option)  the entries, one a line, in the order they were typed\n"
    "  --sorted     the entries in key order\n"
    "  --count      the number of entries\n"
    "  --check      whether the list is sound; for a damaged one, what is\n"
    "               wrong and how many entries a rebuild would keep\n"
    "  --summary    the entries counted by band (down) and mode (across), for\n"
    "               entries typed as CALL-BAND-MODE; the others in a row of\n"
    "               their own\n"
    "  --csv        one line per entry for a spreadsheet: slot, entry, call,\n"
    "               band, mode, after a header line\n"
    "  --help       this text\n"
    "  --version    the version\n"
    "\n"
    "Trailing blanks are left off; bytes outside printable ASCII and the\n"
    "backslash are shown escaped, as \\x1b and \\\\. A damaged list is shown as\n"
    "tarnveld would rebuild it, with a warning.\n"
    "\n"
    "Exit status: 0 done; 1 --check found the list damaged; 2 bad usage, or\n"
    "FILE is missing, empty, unreadable or not a list file.\n";

int UsageError(std::ostream& err, const std::string& problem) {
  err << kProgramName << ": " << problem << '\n' << kUsage;
  return kExitTrouble;
}

std::string Entries(int n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); }

// The slots holding entries in key order: the tree's in-order walk. Only
// sound links are followed, and each slot once, so the walk ends whatever the
// tables hold; on a sound list that prunes nothing.
std::vector<int> SlotsInKeyOrder(const DupeList& list) {
  const int entries = list.EntryCount();
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(entries));
  std::vector<bool> seen(kListCapacity + 1, false);
  std::vector<int> stack;
  int s = list.root() >= 1 && list.root() <= entries ? list.root() : 0;
  while (s != 0 || !stack.empty()) {
    while (s != 0 && !seen[s]) {
      seen[s] = true;
      stack.push_back(s);
      s = SoundChild(list, s, Side::kLeft);
    }
    if (stack.empty()) break;
    s = stack.back();
    stack.pop_back();
    order.push_back(s);
    s = SoundChild(list, s, Side::kRight);
  }
  return order;
}

std::string Reason(int error) {
  // ReadListFile answers a FIFO or device of that name with EINVAL, whose
  // own text would say nothing useful here.
  if (error == EINVAL) return "not a regular file";
  return std::strerror(error);
}

int Run(Report report, const std::string& path, FileSystem& fs, std::ostream& out,
        std::ostream& err) {
  const auto fail = [&](const std::string& reason) {
    err << kProgramName << ": " << path << ": " << reason << '\n';
    return kExitTrouble;
  };
  const ListFileRead read = ReadListFile(fs, path);
  if (read.failure) return fail(Reason(read.failure->error));
  switch (read.kind) {
    case ListFileKind::kMissing:
      return fail(std::strerror(ENOENT));
    case ListFileKind::kEmpty:
      return fail("empty file");
    case ListFileKind::kNotAList:
      return fail("not a list file");
    case ListFileKind::kList:
      break;
  }

  // Large tables: on the heap.
  auto list = std::make_unique<DupeList>();
  list_format::Decode(read.image.data(), read.image.size(), *list);
  const std::vector<std::string> damage = FindDamage(*list);
  const DupeList* shown = list.get();
  std::unique_ptr<DupeList> rebuilt;
  if (!damage.empty()) {
    // Show what the next run of tarnveld would hold.
    rebuilt = std::make_unique<DupeList>();
    RebuildList(*list, *rebuilt);
    shown = rebuilt.get();
  }
  const int count = shown->EntryCount();

  if (report == Report::kCheck) {
    if (damage.empty()) {
      out << "sound, " << Entries(count) << '\n';
      return kExitOk;
    }
    out << "damaged:\n";
    for (const std::string& line : damage) out << "  " << line << '\n';
    out << "a rebuild would keep " << Entries(count) << '\n';
    return kExitDamaged;
  }

  if (!damage.empty()) {
    err << kProgramName << ": " << path << ": warning: the list is damaged (see --check); "
        << "showing the " << Entries(count) << " a rebuild would keep\n";
  }
  switch (report) {
    case Report::kCount:
      out << count << '\n';
      break;
    case Report::kSorted:
      for (const int s : SlotsInKeyOrder(*shown)) out << ShowEntry(shown->key(s)) << '\n';
      break;
    case Report::kSummary:
    case Report::kCsv: {
      std::vector<SlotEntry> entries;
      entries.reserve(static_cast<std::size_t>(count));
      for (int s = 1; s <= count; ++s) entries.push_back({s, shown->key(s)});
      if (report == Report::kSummary) {
        WriteSummary(entries, out);
      } else {
        WriteCsv(entries, out);
      }
      break;
    }
    case Report::kTyped:
    case Report::kCheck:
      for (int s = 1; s <= count; ++s) out << ShowEntry(shown->key(s)) << '\n';
      break;
  }
  return kExitOk;
}

}  // namespace

std::string_view Version() { return TARNVELD_VERSION; }

std::string ShowEntry(const SlotKey& key) {
  std::string_view text = key.view();
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (c == '\\') {
      shown += "\\\\";
    } else if (code >= 32 && code <= 126) {
      shown += c;
    } else {
      constexpr char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[code >> 4];
      shown += kHex[code & 0xF];
    }
  }
  return shown;
}

int RunListTool(const std::vector<std::string>& args, FileSystem& fs, std::ostream& out,
                std::ostream& err) {
  Report report = Report::kTyped;
  std::string chosen;  // the report option given, if any
  std::string path = kListFileName;
  bool have_path = false;
  bool options_ended = false;
  for (const std::string& arg : args) {
    if (!options_ended && arg == "--") {
      options_ended = true;
      continue;
    }
    if (!options_ended && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--help") {
        out << kUsage << kHelp;
        return kExitOk;
      }
      if (arg == "--version") {
        out << kProgramName << ' ' << Version() << '\n';
        return kExitOk;
      }
      Report asked = Report::kTyped;
      if (arg == "--sorted") {
        asked = Report::kSorted;
      } else if (arg == "--count") {
        asked = Report::kCount;
      } else if (arg == "--check") {
        asked = Report::kCheck;
      } else if (arg == "--summary") {
        asked = Report::kSummary;
      } else if (arg == "--csv") {
        asked = Report::kCsv;
      } else {
        return UsageError(err, "unrecognised option '" + arg + "'");
      }
      if (!chosen.empty() && chosen != arg) {
        return UsageError(
            err, "only one of --sorted, --count, --check, --summary and --csv may be given");
      }
      chosen = arg;
      report = asked;
      continue;
    }
    if (have_path) return UsageError(err, "only one FILE may be given");
    path = arg;
    have_path = true;
  }
  return Run(report, path, fs, out, err);
}

}  // namespace tarnveld::list_tool
