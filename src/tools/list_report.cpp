#include "tools/list_report.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>

#include "command_line.hpp"
#include "dupelist/damage.hpp"
#include "dupelist/journal.hpp"
#include "dupelist/journal_format.hpp"
#include "dupelist/list_file.hpp"
#include "dupelist/list_format.hpp"
#include "dupelist/lookup.hpp"
#include "dupelist/tree.hpp"
#include "share/contract.hpp"
#include "share/read_list.hpp"
#include "text/terminal_safe.hpp"
#include "tools/summary.hpp"

namespace tarnveld::list_tool {

namespace {

enum class Report { kTyped, kSorted, kCount, kCheck, kSummary, kCsv };

// The options that choose a report, in the order of Report after kTyped.
constexpr std::string_view kReportOptions[] = {"--sorted", "--count", "--check", "--summary",
                                               "--csv"};

constexpr std::string_view kShareOption = "--share";

constexpr command_line::Option kOptions[] = {
    {kReportOptions[0]}, {kReportOptions[1]}, {kReportOptions[2]},
    {kReportOptions[3]}, {kReportOptions[4]}, {kShareOption, true},
};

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
    "  --share redis://HOST[:PORT]/NAME\n"
    "               the shared list NAME on that Redis server instead of a\n"
    "               file, in the order stored; --summary then also counts\n"
    "               the entries by position, and --csv adds a station column.\n"
    "               A password comes from TARNVELD_SHARE_PASSWORD (and an ACL\n"
    "               user from TARNVELD_SHARE_USER), never from the address\n"
    "  --share redis-sentinel://HOST[:PORT][,HOST[:PORT]...]/NAME[#MASTER]\n"
    "               the same from the master that these Sentinels watch\n"
    "               (port 26379 by default), asked in this order; MASTER is\n"
    "               the master's name there, tarnveld by default\n"
    "  --help       this text\n"
    "  --version    the version\n"
    "\n"
    "Trailing blanks are left off; bytes outside printable ASCII and the\n"
    "backslash are shown escaped, as \\x1b and \\\\. A damaged list is shown as\n"
    "tarnveld would rebuild it, with a warning. A list with a journal beside\n"
    "it that holds entries it lacks says so on standard error.\n"
    "\n"
    "Exit status: 0 done; 1 --check found the file damaged; 2 bad usage, or\n"
    "FILE is missing, empty, unreadable or not a list or journal file, or\n"
    "the shared list cannot be read.\n";

constexpr command_line::Program kProgram = {
    kProgramName,
    "usage: tarnveld-list [--sorted | --count | --check | --summary | --csv]\n"
    "                     [FILE | --share redis://HOST[:PORT]/NAME]\n",
    kHelp};

std::string Entries(int n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); }

// The slots holding entries in key order (WalkInOrder; on a sound list it
// leaves out nothing).
std::vector<int> SlotsInKeyOrder(const DupeList& list) {
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(list.EntryCount()));
  const auto every_slot = [](int) { return 0; };
  WalkInOrder(list, every_slot, [&](int slot) { order.push_back(slot); });
  return order;
}

std::string Reason(int error) {
  // FileSystem::ReadFile answers a FIFO or device of that name with EINVAL,
  // whose own text would say nothing useful here.
  if (error == EINVAL) return "not a regular file";
  return std::strerror(error);
}

// What the file named or the shared list holds, as tarnveld would go on
// from it.
struct Contents {
  enum class Source { kList, kJournal, kShared };
  Source source = Source::kList;
  std::unique_ptr<DupeList> shown;  // the entries, in the order stored
  std::vector<std::string> damage;  // what is wrong, one line each
  int left_out = 0;                 // journal or shared entries past a full list
  std::uint64_t fingerprint = 0;    // a list's, for the journal beside it
  // A shared list's: the station that stored each entry of `shown`, by
  // slot from 1 ("" when the item named none).
  std::vector<std::string> stations;

  std::string_view Name() const {
    switch (source) {
      case Source::kList:
        return "list";
      case Source::kJournal:
        return "journal";
      case Source::kShared:
        break;
    }
    return "shared list";
  }
  // What the entries shown are when there is damage, after "the" in --check
  // and after "showing the N entries" in a warning.
  std::string_view ShownAre(bool in_check) const {
    switch (source) {
      case Source::kList:
        return "a rebuild would keep";
      case Source::kJournal:
        return in_check ? "the sound records hold" : "its sound records hold";
      case Source::kShared:
        break;
    }
    return in_check ? "the sound items hold" : "its sound items hold";
  }
};

// A list file: as the loader would rebuild it when it is damaged.
// `bytes` are the first list_format::kReadSize of the file's `length`.
Contents FromList(const std::vector<std::uint8_t>& bytes, off_t length) {
  Contents contents;
  const std::size_t read = std::min(bytes.size(), list_format::kReadSize);
  contents.fingerprint =
      list_format::Fingerprint(bytes.data(), read, static_cast<std::uint64_t>(length));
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
  contents.source = Contents::Source::kJournal;
  if (journal.damaged_records > 0) {
    contents.damage.push_back(std::to_string(journal.damaged_records) +
                              (journal.damaged_records == 1 ? " record is" : " records are") +
                              " damaged or cut short");
  }
  if (journal.refused_keys > 0) {
    contents.damage.push_back(std::to_string(journal.refused_keys) +
                              (journal.refused_keys == 1 ? " record holds" : " records hold") +
                              " a key no editor makes, left out");
  }
  contents.shown = std::make_unique<DupeList>();
  contents.shown->Initialize();
  for (const SlotKey& key : journal.entries) {
    if (AddEntry(*contents.shown, key) == AddResult::kFull) ++contents.left_out;
  }
  return contents;
}

// "1 item holds ...", "2 items hold ...".
std::string Items(int n, std::string_view one, std::string_view many) {
  return std::to_string(n) + (n == 1 ? " item " : " items ") + std::string(n == 1 ? one : many);
}

// A shared list: its items in the order stored, as a position that received
// them would store them. Items the position would ignore (an entry the editor
// could not have typed) or find to be dupes are damage, and left out.
Contents FromSharedList(const share::SharedListRead& read) {
  Contents contents;
  contents.source = Contents::Source::kShared;
  contents.shown = std::make_unique<DupeList>();
  contents.shown->Initialize();
  int repeated = 0;
  for (const share::LogItem& item : read.items) {
    switch (AddEntry(*contents.shown, MakeEntryKey(item.entry))) {
      case AddResult::kStored:
        contents.stations.push_back(item.station);
        break;
      case AddResult::kDupe:
        ++repeated;
        break;
      case AddResult::kFull:
        ++contents.left_out;
        break;
    }
  }
  if (read.invalid > 0) {
    contents.damage.push_back(Items(read.invalid, "holds no entry the editor could have typed",
                                    "hold no entry the editor could have typed"));
  }
  if (repeated > 0)
    contents.damage.push_back(
        Items(repeated, "repeats an entry stored before", "repeat an entry stored before"));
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
  if (fs.ReadPart(journal_path, 0, journal_format::kMaxSize, &bytes, &info) != 0 ||
      info.size > static_cast<off_t>(journal_format::kMaxSize)) {
    return;
  }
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
      << (missing == 1 ? "is" : "are") << " in " << command_line::ShowControls(journal_path)
      << '\n';
}

// With no FILE named: true when there is no list here but a journal beside
// it, the only record of a run that crashed before its first save, which is
// then read instead; said on `err`.
bool JournalInstead(FileSystem& fs, std::ostream& err) {
  off_t size = 0;
  if (fs.GetFileSize(kListFileName, &size) != -ENOENT) return false;
  if (fs.GetFileSize(kJournalFileName, &size) != 0) return false;
  err << kProgramName << ": no " << kListFileName << " here; reading " << kJournalFileName
      << ", the journal of a run never saved\n";
  return true;
}

// The file at `path`, read as a list or a journal; nullopt with `*reason`
// when it is neither or cannot be read. A missing list still has the
// journal beside it noted on `err`.
std::optional<Contents> ReadContents(FileSystem& fs, const std::string& path, std::string* reason,
                                     std::ostream& err) {
  // No more than either format can use, whatever the file's length.
  std::vector<std::uint8_t> bytes;
  FileInfo info;
  constexpr std::size_t kRead = std::max(list_format::kReadSize, journal_format::kMaxSize);
  if (const int r = fs.ReadPart(path, 0, kRead, &bytes, &info); r < 0) {
    if (r == -ENOENT) {
      auto none = std::make_unique<DupeList>();
      none->Initialize();
      NoteUnfinishedRun(fs, path, list_format::kMissingListFingerprint, *none, err);
    }
    *reason = Reason(-r);
    return std::nullopt;
  }
  if (bytes.empty()) {
    *reason = "empty file";
    return std::nullopt;
  }
  const std::string_view prefix(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (list_format::PassesHeaderCheck(prefix)) return FromList(bytes, info.size);
  if (info.size > static_cast<off_t>(journal_format::kMaxSize)) {
    *reason = "not a list or journal file";  // too long to be a journal
    return std::nullopt;
  }
  const JournalContents journal = ParseJournal(bytes);
  if (journal.kind == JournalContents::Kind::kJournal) return FromJournal(journal);
  // A journal whose header is damaged (what a start sets aside): its sound
  // records can still be read, though not the list they belong to.
  if (!journal.entries.empty()) {
    err << kProgramName << ": " << command_line::ShowControls(path)
        << ": the journal's header is damaged; reading its sound records\n";
    Contents contents = FromJournal(journal);
    contents.damage.insert(contents.damage.begin(), "the header is damaged");
    return contents;
  }
  *reason = "not a list or journal file";
  return std::nullopt;
}

// --check: whether the file is sound, and if not what is wrong with it.
void WriteCheck(const Contents& contents, std::ostream& out) {
  const int count = contents.shown->EntryCount();
  const std::string what =
      contents.source == Contents::Source::kList ? "" : " " + std::string(contents.Name());
  if (contents.damage.empty()) {
    out << "sound" << what << ", " << Entries(count) << '\n';
    return;
  }
  out << "damaged" << what << ":\n";
  for (const std::string& line : contents.damage) out << "  " << line << '\n';
  out << contents.ShownAre(true) << ' ' << Entries(count) << '\n';
}

// The warnings a report of damaged contents carries.
void WriteWarnings(Report report, const std::string& path, const Contents& contents,
                   std::ostream& err) {
  const int count = contents.shown->EntryCount();
  if (report != Report::kCheck && !contents.damage.empty()) {
    err << kProgramName << ": " << path << ": warning: the " << contents.Name()
        << " is damaged (see --check); showing the " << Entries(count) << ' '
        << contents.ShownAre(false) << '\n';
  }
  if (contents.left_out > 0) {
    err << kProgramName << ": " << path << ": warning: " << Entries(contents.left_out)
        << " past the first " << kMaxEntries << " left out\n";
  }
}

// Every report but --check: the entries shown, with their stations for a
// shared list.
void WriteReport(Report report, const Contents& contents, std::ostream& out) {
  const DupeList& shown = *contents.shown;
  const int count = shown.EntryCount();
  const bool shared = contents.source == Contents::Source::kShared;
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
      for (int s = 1; s <= count; ++s) {
        entries.push_back({s, shown.key(s), shared ? contents.stations[s - 1] : ""});
      }
      if (report == Report::kSummary) {
        WriteSummary(entries, out);
        if (shared) WriteStationSummary(entries, out);
      } else {
        WriteCsv(entries, out, shared);
      }
      break;
    }
    case Report::kTyped:
    case Report::kCheck:
      for (int s = 1; s <= count; ++s) out << ShowEntry(shown.key(s)) << '\n';
      break;
  }
}

// What every report ends with once the contents of `where` are read:
// --check's verdict, or the report; the warnings on `err`, and after them
// what `note`, when given, adds there.
int Answer(Report report, const std::string& where, const Contents& contents, std::ostream& out,
           std::ostream& err, const std::function<void()>& note = {}) {
  if (report == Report::kCheck) WriteCheck(contents, out);
  WriteWarnings(report, where, contents, err);
  if (note) note();
  if (report == Report::kCheck) return contents.damage.empty() ? kExitOk : kExitDamaged;
  WriteReport(report, contents, out);
  return kExitOk;
}

int Run(Report report, const std::string& path, FileSystem& fs, std::ostream& out,
        std::ostream& err) {
  std::string reason;
  const std::optional<Contents> contents = ReadContents(fs, path, &reason, err);
  if (!contents) {
    err << kProgramName << ": " << command_line::ShowControls(path) << ": " << reason << '\n';
    return kExitTrouble;
  }
  return Answer(report, command_line::ShowControls(path), *contents, out, err, [&] {
    if (contents->source == Contents::Source::kList) {
      NoteUnfinishedRun(fs, path, contents->fingerprint, *contents->shown, err);
    }
  });
}

// --share: the shared list named by `address_text`, read from its server.
int RunShared(Report report, const std::string& address_text, std::ostream& out,
              std::ostream& err) {
  std::string problem;
  const std::optional<share::ShareAddress> address =
      share::ParseShareAddress(address_text, &problem);
  if (!address) {
    command_line::WriteUsageError(kProgram, problem, err);
    return kExitTrouble;
  }
  const std::optional<share::ShareCredentials> credentials = share::CredentialsFrom(
      std::getenv(share::kUserVariable), std::getenv(share::kPasswordVariable), &problem);
  if (!credentials) {
    err << kProgramName << ": " << problem << '\n';
    return kExitTrouble;
  }
  const std::string shown_address = share::ShownAddress(*address);
  const share::SharedListRead read = share::ReadSharedList(*address, *credentials);
  if (read.failure) {
    err << kProgramName << ": " << shown_address << ": " << read.failure->Describe() << '\n';
    return kExitTrouble;
  }
  if (read.items.empty() && read.invalid == 0) {
    // Most likely a NAME mistyped: the server keeps no list of names.
    err << kProgramName << ": " << shown_address
        << ": warning: no entry is stored in the shared list " << address->name << '\n';
  }
  return Answer(report, shown_address, FromSharedList(read), out, err);
}

}  // namespace

std::string ShowEntry(const SlotKey& key) {
  return TerminalSafe(key.trimmed(), {.escape_backslash = true});
}

int RunListTool(const std::vector<std::string>& args, FileSystem& fs, std::ostream& out,
                std::ostream& err) {
  using command_line::CommandLine;
  const CommandLine line = command_line::Parse(
      args,
      {.options = kOptions, .one_of = kReportOptions, .max_operands = 1, .operand_name = "FILE"});
  switch (line.action) {
    case CommandLine::Action::kHelp:
      command_line::WriteHelp(kProgram, out);
      return kExitOk;
    case CommandLine::Action::kVersion:
      command_line::WriteVersion(kProgram, out);
      return kExitOk;
    case CommandLine::Action::kUsageError:
      command_line::WriteUsageError(kProgram, line.problem, err);
      return kExitTrouble;
    case CommandLine::Action::kRun:
      break;
  }
  Report report = Report::kTyped;
  std::optional<std::string> share_address;
  for (const auto& [name, value] : line.options) {
    const auto* asked = std::find(std::begin(kReportOptions), std::end(kReportOptions), name);
    if (asked != std::end(kReportOptions)) {
      report = static_cast<Report>(1 + (asked - std::begin(kReportOptions)));
    } else if (name == kShareOption) {
      share_address = value;
    }
  }
  if (share_address) {
    if (!line.operands.empty()) {
      command_line::WriteUsageError(kProgram, "no FILE may be given with --share", err);
      return kExitTrouble;
    }
    return RunShared(report, *share_address, out, err);
  }
  std::string path = line.operands.empty() ? kListFileName : line.operands.front();
  if (line.operands.empty() && JournalInstead(fs, err)) path = kJournalFileName;
  return Run(report, path, fs, out, err);
}

}  // namespace tarnveld::list_tool
