#include "tools/list_report.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "dupelist/damage.hpp"
#include "dupelist/journal.hpp"
#include "dupelist/journal_format.hpp"
#include "dupelist/list_file.hpp"
#include "dupelist/list_format.hpp"
#include "dupelist/lookup.hpp"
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
    "Shows what a tarnveld list file or journal holds, without changing it.\n"
    "FILE is TARNVELD.LST in the current directory unless another is named,\n"
    "or TARNVELD.JNL when there is no list but a journal (a run that ended\n"
    "before it was ever saved). A journal shows the entries stored since the\n"
    "list was last saved, in the order stored.\n"
    "\n"
    "  (no option)  the entries, one a line, in the order they were typed\n"
    "  --sorted     the entries in key order\n"
    "  --count      the number of entries\n"
    "  --check      whether the list or journal is sound; for a damaged one,\n"
    "               what is wrong and how many entries can be kept\n"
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
    "tarnveld would rebuild it, with a warning. A list with a journal beside\n"
    "it that holds entries it lacks says so on standard error.\n"
    "\n"
    "Exit status: 0 done; 1 --check found the file damaged; 2 bad usage, or\n"
    "FILE is missing, empty, unreadable or not a list or journal file.\n";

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

// What the file named holds, as tarnveld would go on from it.
struct Contents {
  bool journal = false;
  std::unique_ptr<DupeList> shown;  // the entries, in the order stored
  std::vector<std::string> damage;  // what is wrong, one line each
  int left_out = 0;                 // journal entries past a full list
};

// A list file: as the loader would rebuild it when it is damaged.
Contents FromList(const std::vector<std::uint8_t>& bytes) {
  Contents contents;
  auto list = std::make_unique<DupeList>();
  list_format::Decode(bytes.data(), std::min(bytes.size(), list_format::kImageSize), *list);
  contents.damage = FindDamage(*list);
  if (contents.damage.empty()) {
    contents.shown = std::move(list);
  } else {
    contents.shown = std::make_unique<DupeList>();
    RebuildList(*list, *contents.shown);
  }
  return contents;
}

// A journal: its sound records, stored as a start would replay them onto
// an empty list.
Contents FromJournal(const JournalContents& journal) {
  Contents contents;
  contents.journal = true;
  if (journal.damaged_records > 0) {
    contents.damage.push_back(std::to_string(journal.damaged_records) +
                              (journal.damaged_records == 1 ? " record is" : " records are") +
                              " damaged or cut short");
  }
  contents.shown = std::make_unique<DupeList>();
  contents.shown->Initialize();
  for (const SlotKey& key : journal.entries) {
    if (AddEntry(*contents.shown, key) == AddResult::kFull) ++contents.left_out;
  }
  return contents;
}

// Says on `err` how many entries of an unfinished run the journal beside
// the list file at `path` holds that `list` lacks, when that journal was
// written on top of this very file (`fingerprint`).
void NoteUnfinishedRun(FileSystem& fs, const std::string& path, std::uint64_t fingerprint,
                       const DupeList& list, std::ostream& err) {
  const std::size_t slash = path.rfind('/');
  const std::string journal_path =
      (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + kJournalFileName;
  std::vector<std::uint8_t> bytes;
  FileInfo info;
  if (fs.ReadFile(journal_path, &bytes, &info) != 0) return;
  const JournalContents journal = ParseJournal(bytes);
  if (journal.kind != JournalContents::Kind::kJournal || journal.fingerprint != fingerprint) {
    return;
  }
  int missing = 0;
  for (const SlotKey& key : journal.entries) {
    if (!LookupEntry(list, key).found) ++missing;
  }
  if (missing == 0) return;
  err << kProgramName << ": " << Entries(missing) << " of an unfinished run "
      << (missing == 1 ? "is" : "are") << " in " << journal_path << '\n';
}

// With no FILE named: true when there is no list here but a journal beside
// it, the only record of a run that crashed before its first save, which is
// then read instead; said on `err`.
bool JournalInstead(FileSystem& fs, std::ostream& err) {
  std::vector<std::uint8_t> bytes;
  FileInfo info;
  if (fs.ReadFile(kListFileName, &bytes, &info) != -ENOENT) return false;
  if (fs.ReadFile(kJournalFileName, &bytes, &info) != 0) return false;
  err << kProgramName << ": no " << kListFileName << " here; reading " << kJournalFileName
      << ", the journal of a run never saved\n";
  return true;
}

int Run(Report report, const std::string& path, FileSystem& fs, std::ostream& out,
        std::ostream& err) {
  const auto fail = [&](const std::string& reason) {
    err << kProgramName << ": " << path << ": " << reason << '\n';
    return kExitTrouble;
  };
  std::vector<std::uint8_t> bytes;
  FileInfo info;
  if (const int r = fs.ReadFile(path, &bytes, &info); r < 0) {
    if (r == -ENOENT) {
      auto none = std::make_unique<DupeList>();
      none->Initialize();
      NoteUnfinishedRun(fs, path, list_format::kMissingListFingerprint, *none, err);
    }
    return fail(Reason(-r));
  }
  if (bytes.empty()) return fail("empty file");
  const std::string_view prefix(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  Contents contents;
  if (list_format::PassesHeaderCheck(prefix)) {
    contents = FromList(bytes);
  } else if (const JournalContents journal = ParseJournal(bytes);
             journal.kind == JournalContents::Kind::kJournal) {
    contents = FromJournal(journal);
  } else {
    return fail("not a list or journal file");
  }
  const DupeList& shown = *contents.shown;
  const int count = shown.EntryCount();
  const char* what = contents.journal ? "journal" : "list";

  if (report == Report::kCheck) {
    if (contents.damage.empty()) {
      out << "sound" << (contents.journal ? " journal" : "") << ", " << Entries(count) << '\n';
    } else {
      out << "damaged" << (contents.journal ? " journal" : "") << ":\n";
      for (const std::string& line : contents.damage) out << "  " << line << '\n';
      out << (contents.journal ? "the sound records hold " : "a rebuild would keep ")
          << Entries(count) << '\n';
    }
  } else if (!contents.damage.empty()) {
    err << kProgramName << ": " << path << ": warning: the " << what
        << " is damaged (see --check); showing the " << Entries(count)
        << (contents.journal ? " its sound records hold\n" : " a rebuild would keep\n");
  }
  if (contents.left_out > 0) {
    err << kProgramName << ": " << path << ": warning: " << Entries(contents.left_out)
        << " past the first " << kMaxEntries << " left out\n";
  }
  if (!contents.journal) {
    NoteUnfinishedRun(fs, path, list_format::Fingerprint(bytes.data(), bytes.size()), shown, err);
  }
  if (report == Report::kCheck) return contents.damage.empty() ? kExitOk : kExitDamaged;

  switch (report) {
    case Report::kCount:
      out << count << '\n';
      break;
    case Report::kSorted:
      for (const int s : SlotsInKeyOrder(shown)) out << ShowEntry(shown.key(s)) << '\n';
      break;
    case Report::kSummary:
    case Report::kCsv: {
      std::vector<SlotEntry> entries;
      entries.reserve(static_cast<std::size_t>(count));
      for (int s = 1; s <= count; ++s) entries.push_back({s, shown.key(s)});
      if (report == Report::kSummary) {
        WriteSummary(entries, out);
      } else {
        WriteCsv(entries, out);
      }
      break;
    }
    case Report::kTyped:
    case Report::kCheck:
      for (int s = 1; s <= count; ++s) out << ShowEntry(shown.key(s)) << '\n';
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
  if (!have_path && JournalInstead(fs, err)) path = kJournalFileName;
  return Run(report, path, fs, out, err);
}

}  // namespace tarnveld::list_tool
