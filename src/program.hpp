// What main does around the dialogue, apart from the terminal so that tests
// can reach it: reading the command line, and turning the way a run ended
// into the exit status and the lines left on standard output and error.
//
// The command line is read as tarnveld-list's is (command_line.hpp): --help
// and --version answer on standard output with status 0 and touch nothing
// else; any other argument is bad usage, answered on standard error with
// the usage and status 2. With no argument the program runs the dialogue:
// --partial adds the worked-before rows, --known FILE the known calls of
// FILE (which main reads before the terminal is touched; refused, it ends
// the run with status 2, KnownRefused), and --share ADDRESS (with
// --station ID) joins the shared list there.

#ifndef TARNVELD_PROGRAM_HPP_
#define TARNVELD_PROGRAM_HPP_

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "share/contract.hpp"

namespace tarnveld::program {

inline constexpr char kProgramName[] = "tarnveld";

// Exit statuses.
inline constexpr int kExitOk = 0;          // every end of a run, a FatalReport's too
inline constexpr int kExitNoTerminal = 1;  // no usable terminal
inline constexpr int kExitUsage = 2;       // bad usage, or the answer could not be written
inline constexpr int kExitSoftware = 70;   // an unexpected error inside the program (EX_SOFTWARE)
// TARNVELD.LCK cannot be used: not a regular file, or an error of its own
// (EX_CANTCREAT)
inline constexpr int kExitBadLock = 73;
inline constexpr int kExitInUse = 75;  // another run holds the list: try again later (EX_TEMPFAIL)

// What the command line asks for.
struct Invocation {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  std::string problem;   // for kUsageError: what is wrong, without a line end
  bool partial = false;  // --partial: the worked-before rows while typing
  // --share ADDRESS: the shared list to join, and --station ID, the name
  // this position stores under (empty: the default from the host name).
  std::optional<share::ShareAddress> share;
  std::string station;
  // --known FILE: the file of known calls (the last one given).
  std::optional<std::string> known;
  share::ShareCredentials credentials;  // from the environment, with --share
  friend bool operator==(const Invocation&, const Invocation&) = default;
};

// Reads `args`, the arguments after the program's name. Never fails: a
// mistake is a kUsageError saying what is wrong.
Invocation ParseArguments(const std::vector<std::string>& args);

// With --share: the password, and the user, from the values of
// TARNVELD_SHARE_PASSWORD and TARNVELD_SHARE_USER (null when unset) into
// `invocation`; a user without a password makes it a kUsageError.
void ReadShareEnvironment(Invocation& invocation, const char* user, const char* password);

// REQUIRES: invocation.action != kRun. Writes the help or the version to
// `out`, or the problem and the usage to `err`, and returns the exit status.
// When `out` cannot be written it says so on `err` and returns kExitUsage.
int Answer(const Invocation& invocation, std::ostream& out, std::ostream& err);

// How a run ended: the status, and what main writes once the terminal is
// given back (the FatalReport again on `out`; a reason on `err`).
struct Ending {
  int status = kExitOk;
  std::string out;
  std::string err;
  friend bool operator==(const Ending&, const Ending&) = default;
};

// The end of a start refused because another run, process `holder` (0 when
// not known), holds the list in this directory: one line on `err`.
Ending InUse(long holder);

// The end of a start refused because the lock file `path` is not a regular
// file of its own (`not_regular`: a symbolic link, a directory, a device, a
// FIFO, or with `error` -EMLINK a hard link), or
// could not be locked for `error`, a negated errno: one line on `err`
// naming it, and what to do. A path of this directory's own ("./NAME") is
// named "NAME in this directory".
Ending BadLock(std::string_view path, bool not_regular, int error);

// The end of a start that found no terminal it can use, `problem` saying
// why: it may repeat TERM, whose control characters are shown as \xNN.
Ending NoTerminal(std::string_view problem);

// The end of a start whose --known FILE, `path`, is refused for `problem`
// ("no such file"): one line on `err` that names it, its control
// characters shown as \xNN, and status kExitUsage.
Ending KnownRefused(std::string_view path, std::string_view problem);

// Calls `run` and returns its Ending. What it throws is caught here:
// RunInterrupted (hung up or told to stop) ends the run with status 0 and
// nothing to say, its journal left in place for the next start to recover
// (unlike EXIT ONLY, which puts the journal back as the run found it); any
// other exception is a fault of the program: status kExitSoftware and one
// line on `err` naming it.
Ending RunCaught(const std::function<Ending()>& run);

}  // namespace tarnveld::program

#endif  // TARNVELD_PROGRAM_HPP_
