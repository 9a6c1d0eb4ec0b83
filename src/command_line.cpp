/*
 * Turns the arguments into a CommandLine in one pass, guided by the program's Grammar, and writes
 * the help, version and error texts. Parse returns from the middle of the pass as soon as an
 * argument settles the outcome, with a fresh result from Answer or UsageError, so options and
 * operands gathered before it are dropped. The problem text keeps arguments raw; WriteUsageError
 * makes them fit for a terminal.
 */
#include "command_line.hpp"

#include <algorithm>

#include "text/terminal_safe.hpp"

#ifndef TARNVELD_VERSION
#error "TARNVELD_VERSION must be defined by the build"
#endif

namespace tarnveld::command_line {

namespace {

CommandLine UsageError(std::string problem) {
  CommandLine mistake;
  mistake.action = CommandLine::Action::kUsageError;
  mistake.problem = std::move(problem);
  return mistake;
}

CommandLine Answer(CommandLine::Action action) {
  CommandLine answer;
  answer.action = action;
  return answer;
}

// "only one of --a, --b and --c may be given"
std::string OnlyOneOf(std::span<const std::string_view> names) {
  std::string text = "only one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Of three names, the second follows ", " and the last, where i + 1 is 3, follows " and ".
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text + " may be given";
}

bool In(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string_view Version() { return TARNVELD_VERSION; }

bool CommandLine::Has(std::string_view name) const {
  return std::any_of(options.begin(), options.end(),
                     [&](const auto& option) { return option.first == name; });
}

CommandLine Parse(const std::vector<std::string>& args, const Grammar& grammar) {
  CommandLine run;
  std::string_view chosen;  // the option of grammar.one_of given, if any
  bool options_ended = false;
  for (auto arg = args.begin(); arg != args.end(); ++arg) {
    // A lone "-" fails the size test and the empty string has no first character to look at, so
    // both become operands.
    const bool option = !options_ended && arg->size() > 1 && (*arg)[0] == '-';
    if (!option) {
      if (static_cast<int>(run.operands.size()) < grammar.max_operands) {
        run.operands.push_back(*arg);
        continue;
      }
      if (grammar.max_operands == 0) return UsageError("unexpected argument '" + *arg + "'");
      return UsageError("only one " + std::string(grammar.operand_name) + " may be given");
    }
    // Only the first "--" is dropped; a later one is an operand, as options_ended is set by then.
    if (*arg == "--" && grammar.max_operands > 0) {
      options_ended = true;
      continue;
    }
    if (*arg == "--help") return Answer(CommandLine::Action::kHelp);
    if (*arg == "--version") return Answer(CommandLine::Action::kVersion);
    const auto spec = std::find_if(grammar.options.begin(), grammar.options.end(),
                                   [&](const Option& o) { return o.name == *arg; });
    if (spec == grammar.options.end()) return UsageError("unrecognised option '" + *arg + "'");
    if (In(grammar.one_of, spec->name)) {
      // Giving the same option again passes, since only a different name of the group conflicts.
      if (!chosen.empty() && chosen != spec->name) return UsageError(OnlyOneOf(grammar.one_of));
      chosen = spec->name;
    }
    std::string value;
    if (spec->takes_value) {
      if (std::next(arg) == args.end()) {
        return UsageError("option '" + *arg + "' requires an argument");
      }
      // Taken unexamined, so a value may begin with '-' or even be "--help".
      value = *std::next(arg);
    }
    run.options.emplace_back(*arg, std::move(value));
    // Steps over the value only after *arg has been stored as the option's name; otherwise the
    // loop would read the value as an argument of its own.
    if (spec->takes_value) ++arg;
  }
  return run;
}

void WriteHelp(const Program& program, std::ostream& out) { out << program.usage << program.help; }

void WriteVersion(const Program& program, std::ostream& out) {
  out << program.name << ' ' << Version() << '\n';
}

void WriteUsageError(const Program& program, std::string_view problem, std::ostream& err) {
  err << program.name << ": " << ShowControls(problem) << '\n' << program.usage;
}

std::string ShowControls(std::string_view text) { return TerminalSafe(text, {.keep_utf8 = true}); }

}  // namespace tarnveld::command_line
