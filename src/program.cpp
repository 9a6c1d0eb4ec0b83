/*
 * Turns the command line and the share variables into one Invocation, and each way a run can end
 * into an Ending that holds an exit status and the text for the two output streams. ParseArguments
 * comes first, then ReadShareEnvironment, which can still turn a run into a usage error, so the
 * action is to be tested only after both. Answer deals with what is not a run and writes to the
 * streams it is given. The functions that return an Ending print nothing, which lets main write
 * their text once the terminal has been given back.
 */
#include "program.hpp"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <exception>

#include "command_line.hpp"
#include "console/device.hpp"

namespace tarnveld::program {

namespace {

// The rows, ports, default names and exit statuses are written out by hand here; nothing ties them
// to the code that uses them, so a change there needs one here too.
constexpr std::string_view kHelp =
    "The duping program for amateur-radio contest operators: a full-screen\n"
    "dialogue on this terminal that tells at once whether an entry was typed\n"
    "before. The list is TARNVELD.LST in the current directory, so start it\n"
    "in the contest's own directory. It needs a terminal of at least 80x24.\n"
    "\n"
    "  --partial    while an entry is typed, show on rows 14-19 the entries\n"
    "               already worked that begin with it\n"
    "  --share redis://HOST[:PORT]/NAME\n"
    "               join the list NAME that several positions share on a\n"
    "               Redis server (port 6379 by default); a password comes\n"
    "               from TARNVELD_SHARE_PASSWORD, an ACL user from\n"
    "               TARNVELD_SHARE_USER\n"
    "  --share redis-sentinel://HOST[:PORT][,HOST[:PORT]...]/NAME[#MASTER]\n"
    "               the same on the master that these Sentinels watch (port\n"
    "               26379 by default), asked in this order at every link-up,\n"
    "               so that the positions follow a failover; MASTER is the\n"
    "               master's name there, tarnveld by default\n"
    "  --station ID this position's name in the shared list (the host name\n"
    "               by default)\n"
    "  --known FILE while an entry is typed, show on rows 5-8 the calls of\n"
    "               FILE (one a line, such as MASTER.SCP) that hold its call,\n"
    "               then those one character away; Debian's file comes with\n"
    "               apt install hamradio-files, as\n"
    "               /usr/share/hamradio-files/MASTER.SCP\n"
    "  --help       this text\n"
    "  --version    the version\n"
    "\n"
    "Exit status: 0 at the end of a run; 1 no usable terminal; 2 bad usage or\n"
    "a --known FILE refused; 70 an unexpected error inside the program; 73\n"
    "the lock file TARNVELD.LCK is not a regular file or cannot be locked; 75\n"
    "another run holds the list.\n";

constexpr command_line::Program kProgram = {
    kProgramName,
    "usage: tarnveld [--partial] [--known FILE]\n"
    "                [--share redis://HOST[:PORT]/NAME [--station ID]]\n"
    "       tarnveld --help | --version\n",
    kHelp};

// The options, each read into the Invocation below.
constexpr command_line::Option kOptions[] = {
    {"--partial"}, {"--share", true}, {"--station", true}, {"--known", true}};

// Starts from a fresh Invocation, so whatever options were already read are dropped along with the
// run.
Invocation UsageError(std::string problem) {
  Invocation invocation;
  invocation.action = Invocation::Action::kUsageError;
  invocation.problem = std::move(problem);
  return invocation;
}

// --share and --station, the last of each given; `invocation` becomes a
// kUsageError when either is malformed.
void ReadShareOptions(const command_line::CommandLine& line, Invocation& invocation) {
  // Null means the option was not given, which an empty value could not tell apart. The pointers
  // refer into line.options, so they hold only as long as `line` does.
  const std::string* address = nullptr;
  const std::string* station = nullptr;
  for (const auto& [name, value] : line.options) {
    if (name == "--share") address = &value;
    if (name == "--station") station = &value;
  }
  if (address != nullptr) {
    std::string problem;
    invocation.share = share::ParseShareAddress(*address, &problem);
    // The address is judged first: when both values are malformed, only its problem is reported.
    if (!invocation.share) {
      invocation = UsageError(problem);
      return;
    }
  }
  if (station != nullptr) {
    // The station is used only for the link to a shared list, so alone it would have no effect; it
    // is refused instead of silently ignored.
    if (address == nullptr) {
      invocation = UsageError("--station goes with --share");
    } else if (!share::IsShareName(*station)) {
      invocation =
          UsageError("the station id must be 1 to 64 of the letters, the digits and . _ -");
    } else {
      invocation.station = *station;
    }
  }
}

}  // namespace

Invocation ParseArguments(const std::vector<std::string>& args) {
  using command_line::CommandLine;
  const CommandLine line = command_line::Parse(args, {.options = kOptions});
  Invocation invocation;
  switch (line.action) {
    case CommandLine::Action::kRun:
      invocation.partial = line.Has("--partial");
      for (const auto& [name, value] : line.options) {
        // No break, so the last one counts: --known A --known B reads B.
        if (name == "--known") invocation.known = value;
      }
      // Comes last because it may replace the whole Invocation; a field set after it would land on
      // a usage error.
      ReadShareOptions(line, invocation);
      break;
    case CommandLine::Action::kHelp:
      invocation.action = Invocation::Action::kHelp;
      break;
    case CommandLine::Action::kVersion:
      invocation.action = Invocation::Action::kVersion;
      break;
    case CommandLine::Action::kUsageError:
      invocation.action = Invocation::Action::kUsageError;
      invocation.problem = line.problem;
      break;
  }
  return invocation;
}

void ReadShareEnvironment(Invocation& invocation, const char* user, const char* password) {
  // Without a run that shares a list the variables are not looked at, so a malformed one cannot
  // stop --help or a run on its own list.
  if (invocation.action != Invocation::Action::kRun || !invocation.share) return;
  std::string problem;
  if (std::optional<share::ShareCredentials> credentials =
          share::CredentialsFrom(user, password, &problem)) {
    invocation.credentials = std::move(*credentials);
  } else {
    invocation = UsageError(problem);
  }
}

int Answer(const Invocation& invocation, std::ostream& out, std::ostream& err) {
  // Where asserts are compiled out, kRun falls in with the usage error below and still gets a
  // non-zero status.
  assert(invocation.action != Invocation::Action::kRun);
  switch (invocation.action) {
    case Invocation::Action::kHelp:
      command_line::WriteHelp(kProgram, out);
      break;
    case Invocation::Action::kVersion:
      command_line::WriteVersion(kProgram, out);
      break;
    case Invocation::Action::kUsageError:
    case Invocation::Action::kRun:
      command_line::WriteUsageError(kProgram, invocation.problem, err);
      return kExitUsage;
  }
  // Output is buffered, so a full disk or closed output may show only at the flush; without it the
  // status would claim success.
  if (!out.flush()) {
    err << kProgramName << ": cannot write to standard output\n";
    return kExitUsage;
  }
  return kExitOk;
}

Ending InUse(long holder) {
  std::string line =
      std::string(kProgramName) + ": TARNVELD.LST in this directory is in use by another run";
  // A holder of 0 or less names no process, and the line then goes without the number.
  if (holder > 0) line += " (process " + std::to_string(holder) + ")";
  return Ending{kExitInUse, {}, line + "\n"};
}

Ending BadLock(std::string_view path, bool not_regular, int error) {
  std::string name = command_line::ShowControls(path);
  // "./TARNVELD.LCK" has no slash from index 2 on and becomes "TARNVELD.LCK in this directory";
  // "./a/b" has one and stays whole.
  if (name.rfind("./", 0) == 0 && name.find('/', 2) == std::string::npos) {
    name = name.substr(2) + " in this directory";
  }
  std::string line = std::string(kProgramName) + ": " + name;
  // Tested before the plain case, since not_regular is true in both; `error` is a negated errno
  // value.
  if (not_regular && error == -EMLINK) {
    line +=
        " is another name of a file that has others: remove it (the file keeps them) and "
        "start again";
  } else if (not_regular) {
    line += " is not a regular file: remove it (it is not the list) and start again";
  } else {
    // Negated back, as strerror takes the positive number.
    line += " cannot be locked: " + std::string(std::strerror(-error));
  }
  return Ending{kExitBadLock, {}, line + "\n"};
}

Ending NoTerminal(std::string_view problem) {
  return Ending{kExitNoTerminal,
                {},
                std::string(kProgramName) + ": " + command_line::ShowControls(problem) + "\n"};
}

Ending KnownRefused(std::string_view path, std::string_view problem) {
  return Ending{kExitUsage,
                {},
                std::string(kProgramName) + ": --known " + command_line::ShowControls(path) + ": " +
                    std::string(problem) + "\n"};
}

// Catching here also makes sure the stack of `run` is unwound, and with it the Terminal's
// destructor run; an exception that nobody catches may end the process without that.
Ending RunCaught(const std::function<Ending()>& run) {
  const std::string prefix = std::string(kProgramName) + ": unexpected error";
  try {
    return run();
  } catch (const RunInterrupted&) {
    // The first handler that fits wins, so this one stays ahead of the general ones, which would
    // report an interruption as an unexpected error.
    return Ending{};
  } catch (const std::exception& e) {
    return Ending{kExitSoftware, {}, prefix + ": " + e.what() + "\n"};
  } catch (...) {
    // What is thrown here is no std::exception and has no text to show, so the prefix stands
    // alone.
    return Ending{kExitSoftware, {}, prefix + "\n"};
  }
}

}  // namespace tarnveld::program
