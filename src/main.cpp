// tarnveld: a duping program for contest operators.
//
// With no argument, runs the dialogue on the terminal with the list file
// "TARNVELD.LST" in the current directory, restores the terminal on every
// way out and ends with status 0; without a usable terminal it says why and
// ends with status 1; an unexpected error ends it with status 70 and a line
// on standard error; a second run on the same list is refused with
// status 75 and a line naming the run that holds the list, and a lock file
// that is not a regular file with status 73 (program.hpp). --partial shows
// the entries already worked that begin with what is typed; --share joins a list several
// positions share on a Redis server, and a count of the entries received
// that were ignored is left on standard error; --known FILE shows the known
// calls of FILE near what is typed, FILE read before anything else is
// touched and, refused, ending the run with status 2; --help and --version answer
// without touching the terminal (see program.hpp).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/terminal.hpp"
#include "dialogue/driver.hpp"
#include "dupelist/file_system.hpp"
#include "dupelist/list_lock.hpp"
#include "known/known_calls.hpp"
#include "program.hpp"
#include "share/contract.hpp"
#include "share/redis_shared_list.hpp"

namespace {

namespace program = tarnveld::program;

// The whole run on the terminal. Whatever it throws has given the terminal
// back by the time it reaches RunCaught: the Terminal restores it as it is
// destroyed.
program::Ending RunOnTerminal(const tarnveld::DialogueOptions& options) {
  std::string error;
  std::unique_ptr<tarnveld::Terminal> terminal = tarnveld::Terminal::Open(&error);
  if (!terminal) return program::NoTerminal(error);
  tarnveld::Console console(*terminal, *terminal);
  tarnveld::PosixFileSystem fs;
  const tarnveld::RunResult result = tarnveld::DialogueDriver(console, fs, ".", options);
  terminal->Restore();
  return program::Ending{program::kExitOk, result.report, {}};
}

// With --share: the link to the shared list, under --station's name or
// the host name's.
std::unique_ptr<tarnveld::share::RedisSharedList> Link(const program::Invocation& invocation) {
  if (!invocation.share) return nullptr;
  std::string station = invocation.station;
  if (station.empty()) {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    station = tarnveld::share::DefaultStationId(host);
  }
  return std::make_unique<tarnveld::share::RedisSharedList>(*invocation.share,
                                                            invocation.credentials, station);
}

// What the run left out of the entries received: a line on standard error.
std::string IgnoredLine(int ignored) {
  if (ignored == 0) return {};
  return std::string(program::kProgramName) + ": " + std::to_string(ignored) +
         (ignored == 1 ? " entry" : " entries") +
         " from the shared list ignored: not what the entry editor can type\n";
}

}  // namespace

int main(int argc, char** argv) {
  program::Invocation invocation =
      program::ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
  program::ReadShareEnvironment(invocation, std::getenv(tarnveld::share::kUserVariable),
                                std::getenv(tarnveld::share::kPasswordVariable));
  if (invocation.action != program::Invocation::Action::kRun) {
    return program::Answer(invocation, std::cout, std::cerr);
  }
  // Before the terminal or the directory is touched: the known calls.
  tarnveld::PosixFileSystem fs;
  tarnveld::known::KnownFile known;
  if (invocation.known) {
    known = tarnveld::known::ReadKnownCalls(fs, *invocation.known);
    if (!known.problem.empty()) {
      const program::Ending refused = program::KnownRefused(*invocation.known, known.problem);
      std::fputs(refused.err.c_str(), stderr);
      return refused.status;
    }
  }
  // Before the terminal is touched: a second run on this list is refused,
  // and so is a lock file that is no regular file. Where no lock can be
  // taken (a directory this run may not write, a file system without
  // locks), it goes on without one, and says so.
  const tarnveld::LockAttempt lock = tarnveld::LockList(fs, ".");
  using Outcome = tarnveld::LockAttempt::Outcome;
  if (lock.outcome != Outcome::kHeld && lock.outcome != Outcome::kUnlocked) {
    const program::Ending refused =
        lock.outcome == Outcome::kInUse
            ? program::InUse(lock.holder)
            : program::BadLock(lock.path, lock.outcome == Outcome::kNotRegular, lock.error);
    std::fputs(refused.err.c_str(), stderr);
    return refused.status;
  }
  tarnveld::DialogueOptions options;
  options.partial = invocation.partial;
  if (invocation.known) options.known = &known.calls;
  options.unlocked = lock.outcome == Outcome::kUnlocked;
  const std::unique_ptr<tarnveld::share::RedisSharedList> link = Link(invocation);
  options.shared = link.get();
  const program::Ending ending = program::RunCaught([&] { return RunOnTerminal(options); });
  std::fputs(ending.out.c_str(), stdout);
  std::fputs(ending.err.c_str(), stderr);
  if (link) std::fputs(IgnoredLine(link->invalid_received()).c_str(), stderr);
  return ending.status;
}
