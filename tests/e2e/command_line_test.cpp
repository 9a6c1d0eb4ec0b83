// The command line: --help and --version answer on standard output, any
// other argument is refused with the usage on standard error, and none of
// them touches the terminal or the current directory; nor does a refused
// --known FILE, which is named on standard error.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/dialogue_screen.hpp"
#include "e2e/pty_session.hpp"

namespace tarnveld::e2e {
namespace {

// The usage lines, as a regular expression.
constexpr char kUsage[] =
    "usage: tarnveld \\[--partial\\] \\[--known FILE\\]\n"
    "                \\[--share redis://HOST\\[:PORT\\]/NAME \\[--station ID\\]\\]\n"
    "       tarnveld --help \\| --version\n";

struct Case {
  std::vector<std::string> args;
  int status;
  std::string out;  // a regular expression for all of standard output
  std::string err;  // the same for standard error
};

const Case kCases[] = {
    {{"--help"}, 0, std::string(kUsage) + "(.*\n)+", ""},
    {{"--version"}, 0, "tarnveld [0-9]+\\.[0-9]+\\.[0-9]+\n", ""},
    {{"--version", "--bogus"}, 0, "tarnveld [0-9.]+\n", ""},
    {{"--partial", "--version"}, 0, "tarnveld [0-9.]+\n", ""},
    {{"--partial", "--bogus"},
     2,
     "",
     std::string("tarnveld: unrecognised option '--bogus'\n") + kUsage},
    {{"--bogus"}, 2, "", std::string("tarnveld: unrecognised option '--bogus'\n") + kUsage},
    {{"--known", "/nowhere"}, 2, "", "tarnveld: --known /nowhere: no such file\n"},
    {{"--partial", "--known", "/"}, 2, "", "tarnveld: --known /: is a directory\n"},
    {{"--known", "/dev/null"}, 2, "", "tarnveld: --known /dev/null: is not a regular file\n"},
    {{"--known", "/no\x1b]0;x\awhere"},
     2,
     "",
     "tarnveld: --known /no\\\\x1b\\]0;x\\\\x07where: no such file\n"},
    {{"--known"}, 2, "", std::string("tarnveld: option '--known' requires an argument\n") + kUsage},
    {{"TARNVELD.LST"},
     2,
     "",
     std::string("tarnveld: unexpected argument 'TARNVELD.LST'\n") + kUsage},
};

std::string Name(const Case& c) {
  std::string name = "tarnveld";
  for (const std::string& a : c.args) name += " " + a;
  return name;
}

bool Matches(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

TEST(CommandLineTest, AnswersOnTheRightStreamWithTheRightStatus) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(Name(c));
    tarnveld::testing::TempDir dir;
    const int input = open("/dev/null", O_RDONLY);
    ASSERT_GE(input, 0);
    const PlainRun run = RunWithoutTerminal(dir.path(), input, c.args);
    close(input);
    EXPECT_EQ(run.exit_code, c.status);
    EXPECT_TRUE(Matches(run.out, c.out)) << run.out;
    EXPECT_TRUE(Matches(run.err, c.err)) << run.err;
    EXPECT_TRUE(dir.Names().empty());
  }
}

TEST(CommandLineTest, OnATerminalWritesOnlyItsAnswer) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(Name(c));
    SessionOptions options;
    options.args = c.args;
    EndedRun run;
    ASSERT_TRUE(RunUntilItEnds(options, &run));
    EXPECT_EQ(run.exit_code, c.status);
    // Standard output and error both reach the terminal, each line end as
    // CR LF; nothing else does: no escape sequence, no change of modes.
    std::string expected = c.status == 0 ? c.out : c.err;
    expected = std::regex_replace(expected, std::regex("\n"), "\r\n");
    EXPECT_TRUE(Matches(run.output, expected)) << run.output;
    EXPECT_EQ(run.output.find('\033'), std::string::npos);
    EXPECT_TRUE(SameModes(run.modes_at_start, run.modes_at_end));
    EXPECT_FALSE(run.alternate_screen);
    EXPECT_TRUE(run.left_behind.empty());
  }
}

}  // namespace
}  // namespace tarnveld::e2e
