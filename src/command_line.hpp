// The command line of both programs, read by one set of rules.
//
// Arguments are read in order and the first that decides wins: --help and
// --version answer at once, and so does the first mistake. Options are
// words of two or more characters beginning with '-', spelt out in full
// ("--sorted"; no "-s", no "--sorted=yes"); an option that takes a value
// takes the next argument whole. Every other argument, "-" and "" among
// them, is an operand. In a program that takes operands "--" ends the
// options; in one that takes none it is an unrecognised option.

#ifndef TARNVELD_COMMAND_LINE_HPP_
#define TARNVELD_COMMAND_LINE_HPP_

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnveld::command_line {

// The project's version, such as "1.0.0".
std::string_view Version();

// One option a program takes.
struct Option {
  std::string_view name;     // such as "--partial"
  bool takes_value = false;  // its value is the next argument
};

// What a program takes on its command line, besides --help and --version.
struct Grammar {
  std::span<const Option> options = {};
  // Options of which at most one may be given (more than once is fine).
  std::span<const std::string_view> one_of = {};
  int max_operands = 0;
  std::string_view operand_name = {};  // such as "FILE", for "only one FILE may be given"
};

// What a command line asks for.
struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;
  std::string problem;  // for kUsageError: what is wrong, without a line end
  // For kRun: the options given, in order, with their values ("" for an
  // option without one), and the operands.
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> operands;

  // Whether option `name` was given.
  bool Has(std::string_view name) const;
};

// Reads `args`, the arguments after the program's name. Never fails: a
// mistake is a kUsageError saying what is wrong.
CommandLine Parse(const std::vector<std::string>& args, const Grammar& grammar);

// What a program says about itself.
struct Program {
  std::string_view name;   // such as "tarnveld"
  std::string_view usage;  // the usage line, with its line end
  std::string_view help;   // what follows the usage in --help
};

// --help: the usage and the help.
void WriteHelp(const Program& program, std::ostream& out);

// --version: the program's name and Version() on a line.
void WriteVersion(const Program& program, std::ostream& out);

// A mistake: "NAME: PROBLEM" on a line, then the usage. What of PROBLEM
// could act on a terminal (an argument it repeats) is shown as ShowControls
// shows it.
void WriteUsageError(const Program& program, std::string_view problem, std::ostream& err);

// `text` (a file name, an argument) to be shown on a terminal: as
// TerminalSafe (text/terminal_safe.hpp) shows it, its UTF-8 characters kept
// so that a name reads as the operator wrote it, every control character,
// which could move the cursor, retitle the window or worse, as \xNN.
std::string ShowControls(std::string_view text);

}  // namespace tarnveld::command_line

#endif  // TARNVELD_COMMAND_LINE_HPP_
