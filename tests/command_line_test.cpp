// The rules both programs read their command line by; each program's own
// options are tested with it (program_test, list_tool_test).

#include "command_line.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tarnveld::command_line {
namespace {

using Action = CommandLine::Action;
using Options = std::vector<std::pair<std::string, std::string>>;

// A program with a flag, an option that takes a value, two that exclude
// each other, and up to one operand.
constexpr Option kOptions[] = {{"--flag"}, {"--name", true}, {"--up"}, {"--down"}};
// The group bars two different names, not a repeat: "--up --up" reads as two options, while "--up
// --down" is refused.
constexpr std::string_view kDirections[] = {"--up", "--down"};
// The operand name only serves the message: a second operand gives "only one FILE may be given".
constexpr Grammar kGrammar = {
    .options = kOptions, .one_of = kDirections, .max_operands = 1, .operand_name = "FILE"};

// Arguments are judged from the left and the first decisive one ends the reading. "--version
// --bogus" is still a version request, while "--up --down --help" is an error because the clash
// comes before the help. A lone "-" counts as an operand, which is why "- F" has one too many.
TEST(CommandLine, ReadsOptionsValuesAndOperandsInOrder) {
  const struct {
    std::vector<std::string> args;
    Action action;
    std::string problem;
    Options options;
    std::vector<std::string> operands;
  } cases[] = {
      {{}, Action::kRun, "", {}, {}},
      {{"--name", "X", "F"}, Action::kRun, "", {{"--name", "X"}}, {"F"}},
      // A value is the next argument whole, whatever it looks like.
      {{"--name", "--flag"}, Action::kRun, "", {{"--name", "--flag"}}, {}},
      {{"--name", ""}, Action::kRun, "", {{"--name", ""}}, {}},
      {{"--name"}, Action::kUsageError, "option '--name' requires an argument", {}, {}},
      {{"--name=X"}, Action::kUsageError, "unrecognised option '--name=X'", {}, {}},
      {{"--flag", "--up", "--up"},
       Action::kRun,
       "",
       {{"--flag", ""}, {"--up", ""}, {"--up", ""}},
       {}},
      {{"--up", "--down"}, Action::kUsageError, "only one of --up and --down may be given", {}, {}},
      {{"--up", "--down", "--help"},
       Action::kUsageError,
       "only one of --up and --down may be given",
       {},
       {}},
      {{"--", "--flag"}, Action::kRun, "", {}, {"--flag"}},
      {{"-", "F"}, Action::kUsageError, "only one FILE may be given", {}, {}},
      {{"--version", "--bogus"}, Action::kVersion, "", {}, {}},
      {{"F", "--help"}, Action::kHelp, "", {}, {}},
  };
  for (const auto& c : cases) {
    // Each argument is quoted so that an empty one still shows in a failure: the pair "--name" and
    // "" is traced as args: '--name' ''.
    std::string name = "args:";
    for (const std::string& a : c.args) name += " '" + a + "'";
    SCOPED_TRACE(name);
    const CommandLine got = Parse(c.args, kGrammar);
    EXPECT_EQ(got.action, c.action);
    EXPECT_EQ(got.problem, c.problem);
    // Options and operands are compared only for a run. For "F --help" the table lists no operand,
    // but nothing here requires that the F was dropped.
    if (c.action == Action::kRun) {
      EXPECT_EQ(got.options, c.options);
      EXPECT_EQ(got.operands, c.operands);
    }
  }
}

TEST(CommandLine, AProgramWithoutOperandsTakesNoDoubleDash) {
  // With no operand allowed, "--" has nothing to introduce and is refused as an option, while "-"
  // is refused as an operand.
  const Grammar none = {.options = kOptions};
  EXPECT_EQ(Parse({"--"}, none).problem, "unrecognised option '--'");
  EXPECT_EQ(Parse({"-"}, none).problem, "unexpected argument '-'");
  EXPECT_TRUE(Parse({"--flag"}, none).Has("--flag"));
  EXPECT_FALSE(Parse({"--flag"}, none).Has("--up"));
}

TEST(CommandLine, AnswersNameTheProgram) {
  const Program program = {"prog", "usage: prog [--flag]\n", "Help.\n"};
  std::ostringstream help, version, err;
  WriteHelp(program, help);
  WriteVersion(program, version);
  WriteUsageError(program, "unexpected argument 'x'", err);
  // Help goes out as the usage line followed by the help text, whereas an error puts the program
  // name and problem before the usage line.
  EXPECT_EQ(help.str(), "usage: prog [--flag]\nHelp.\n");
  EXPECT_EQ(version.str(), "prog " + std::string(Version()) + "\n");
  EXPECT_EQ(err.str(), "prog: unexpected argument 'x'\nusage: prog [--flag]\n");
}

}  // namespace
}  // namespace tarnveld::command_line
