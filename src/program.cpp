#include "program.hpp"

#include <cassert>
#include <exception>

#include "console/device.hpp"

#ifndef TARNVELD_VERSION
#error "TARNVELD_VERSION must be defined by the build"
#endif

namespace tarnveld::program {

namespace {

constexpr std::string_view kUsage = "usage: tarnveld [--partial | --help | --version]\n";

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

Invocation UsageError(std::string problem) {
  return Invocation{Invocation::Action::kUsageError, std::move(problem)};
}

}  // namespace

std::string_view Version() { return TARNVELD_VERSION; }

Invocation ParseArguments(const std::vector<std::string>& args) {
  Invocation run;
  for (const std::string& arg : args) {
    if (arg == "--partial") {
      run.partial = true;
      continue;
    }
    if (arg == "--help") return Invocation{Invocation::Action::kHelp, {}};
    if (arg == "--version") return Invocation{Invocation::Action::kVersion, {}};
    if (arg.size() > 1 && arg[0] == '-') return UsageError("unrecognised option '" + arg + "'");
    return UsageError("unexpected argument '" + arg + "'");
  }
  return run;
}

int Answer(const Invocation& invocation, std::ostream& out, std::ostream& err) {
  assert(invocation.action != Invocation::Action::kRun);
  switch (invocation.action) {
    case Invocation::Action::kHelp:
      out << kUsage << kHelp;
      break;
    case Invocation::Action::kVersion:
      out << kProgramName << ' ' << Version() << '\n';
      break;
    case Invocation::Action::kUsageError:
    case Invocation::Action::kRun:
      err << kProgramName << ": " << invocation.problem << '\n' << kUsage;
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
