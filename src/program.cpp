#include "program.hpp"

#include <cassert>
#include <exception>

#include "command_line.hpp"
#include "console/device.hpp"

namespace tarnveld::program {

namespace {

constexpr std::string_view kHelp =
    "The duping program for amateur-radio contest operators: a full-screen\n"
    "dialogue on this terminal that tells at once whether an entry was typed\n"
    "before. The list is TARNVELD.LST in the current directory, so start it\n"
    "in the contest's own directory. It needs a terminal of at least 80x24.\n"
    "\n"
    "  --partial    while an entry is typed, show on rows 14-19 the entries\n"
    "               already worked that begin with it\n"
    "  --help       this text\n"
    "  --version    the version\n"
    "\n"
    "Exit status: 0 at the end of a run; 1 no usable terminal; 2 bad usage;\n"
    "70 an unexpected error inside the program; 75 another run holds the list\n"
    "in this directory.\n";

constexpr command_line::Program kProgram = {
    kProgramName, "usage: tarnveld [--partial | --help | --version]\n", kHelp};

// The options, each read into the Invocation below.
constexpr command_line::Option kOptions[] = {{"--partial"}};

}  // namespace

Invocation ParseArguments(const std::vector<std::string>& args) {
  using command_line::CommandLine;
  const CommandLine line = command_line::Parse(args, {.options = kOptions});
  Invocation invocation;
  switch (line.action) {
    case CommandLine::Action::kRun:
      invocation.partial = line.Has("--partial");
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

int Answer(const Invocation& invocation, std::ostream& out, std::ostream& err) {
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
  if (!out.flush()) {
    err << kProgramName << ": cannot write to standard output\n";
    return kExitUsage;
  }
  return kExitOk;
}

Ending InUse(long holder) {
  std::string line =
      std::string(kProgramName) + ": TARNVELD.LST in this directory is in use by another run";
  if (holder > 0) line += " (process " + std::to_string(holder) + ")";
  return Ending{kExitInUse, {}, line + "\n"};
}

Ending RunCaught(const std::function<Ending()>& run) {
  const std::string prefix = std::string(kProgramName) + ": unexpected error";
  try {
    return run();
  } catch (const RunInterrupted&) {
    return Ending{};
  } catch (const std::exception& e) {
    return Ending{kExitSoftware, {}, prefix + ": " + e.what() + "\n"};
  } catch (...) {
    return Ending{kExitSoftware, {}, prefix + "\n"};
  }
}

}  // namespace tarnveld::program
