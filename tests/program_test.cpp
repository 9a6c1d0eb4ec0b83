// The command line and the exit status of tarnveld, without a terminal.

#include "program.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "console/device.hpp"

namespace tarnveld::program {
namespace {

using Action = Invocation::Action;

// An invocation that asks for `action` and nothing else.
Invocation Asking(Action action, std::string problem = "") {
  Invocation invocation;
  invocation.action = action;
  invocation.problem = std::move(problem);
  return invocation;
}

const std::string kUsage =
    "usage: tarnveld [--partial] [--known FILE]\n"
    "                [--share redis://HOST[:PORT]/NAME [--station ID]]\n"
    "       tarnveld --help | --version\n";

TEST(ProgramArguments, EachCommandLineAndWhatItAsksFor) {
  struct Expected {
    Action action;
    std::string problem;
    bool partial = false;
    std::optional<std::string> known = std::nullopt;
  };
  const struct {
    std::vector<std::string> args;
    Expected expected;
  } cases[] = {
      {{}, {Action::kRun, ""}},
      {{"--partial"}, {Action::kRun, "", true}},
      {{"--partial", "--partial"}, {Action::kRun, "", true}},
      {{"--partial", "--help"}, {Action::kHelp, ""}},
      {{"--partial", "--bogus"}, {Action::kUsageError, "unrecognised option '--bogus'"}},
      {{"--partial=yes"}, {Action::kUsageError, "unrecognised option '--partial=yes'"}},
      {{"--known", "MASTER.SCP"}, {Action::kRun, "", false, "MASTER.SCP"}},
      {{"--known", "a.scp", "--partial", "--known", "-"}, {Action::kRun, "", true, "-"}},
      {{"--known"}, {Action::kUsageError, "option '--known' requires an argument"}},
      {{"--known", "--partial"}, {Action::kRun, "", false, "--partial"}},
      {{"--help"}, {Action::kHelp, ""}},
      {{"--version"}, {Action::kVersion, ""}},
      {{"--bogus"}, {Action::kUsageError, "unrecognised option '--bogus'"}},
      {{"-h"}, {Action::kUsageError, "unrecognised option '-h'"}},
      {{"--"}, {Action::kUsageError, "unrecognised option '--'"}},
      {{"TARNVELD.LST"}, {Action::kUsageError, "unexpected argument 'TARNVELD.LST'"}},
      {{"-"}, {Action::kUsageError, "unexpected argument '-'"}},
      {{""}, {Action::kUsageError, "unexpected argument ''"}},
      // The first argument that decides wins, as in tarnveld-list.
      {{"--version", "--help"}, {Action::kVersion, ""}},
      {{"--help", "--bogus"}, {Action::kHelp, ""}},
      {{"--bogus", "--help"}, {Action::kUsageError, "unrecognised option '--bogus'"}},
  };
  for (const auto& c : cases) {
    std::string name = "args:";
    for (const std::string& a : c.args) name += " '" + a + "'";
    SCOPED_TRACE(name);
    const Invocation got = ParseArguments(c.args);
    EXPECT_EQ(got.action, c.expected.action);
    EXPECT_EQ(got.problem, c.expected.problem);
    EXPECT_EQ(got.partial, c.expected.partial);
    EXPECT_EQ(got.known, c.expected.known);
  }
}

TEST(ProgramArguments, TheSharedListAndTheStation) {
  const std::string address = "redis://10.0.0.5:6380/FD-2026";
  const share::ShareAddress fd{"10.0.0.5", 6380, "FD-2026"};
  const struct {
    std::vector<std::string> args;
    Action action;
    std::string problem;
    std::optional<share::ShareAddress> share;
    std::string station;
  } cases[] = {
      {{"--share", address}, Action::kRun, "", fd, ""},
      {{"--partial", "--share", address, "--station", "pos-1"}, Action::kRun, "", fd, "pos-1"},
      {{"--known", "MASTER.SCP", "--share", address, "--partial"}, Action::kRun, "", fd, ""},
      {{"--station", "pos-1", "--share", address}, Action::kRun, "", fd, "pos-1"},
      {{"--share", "redis://h/A", "--share", address}, Action::kRun, "", fd, ""},
      {{"--share"}, Action::kUsageError, "option '--share' requires an argument", {}, ""},
      {{"--share", address, "--station"},
       Action::kUsageError,
       "option '--station' requires an argument",
       {},
       ""},
      {{"--share", "redis://op:s3cret@10.0.0.5/FD"},
       Action::kUsageError,
       "the shared list's address holds a password: give it in TARNVELD_SHARE_PASSWORD "
       "instead",
       {},
       ""},
      {{"--share", "10.0.0.5/FD"},
       Action::kUsageError,
       "the shared list's address must begin with redis:// or redis-sentinel://",
       {},
       ""},
      {{"--station", "pos1"}, Action::kUsageError, "--station goes with --share", {}, ""},
      {{"--share", address, "--station", "pos 1"},
       Action::kUsageError,
       "the station id must be 1 to 64 of the letters, the digits and . _ -",
       {},
       ""},
      {{"--share", address, "--station", ""},
       Action::kUsageError,
       "the station id must be 1 to 64 of the letters, the digits and . _ -",
       {},
       ""},
  };
  for (const auto& c : cases) {
    std::string name = "args:";
    for (const std::string& a : c.args) name += " '" + a + "'";
    SCOPED_TRACE(name);
    const Invocation got = ParseArguments(c.args);
    EXPECT_EQ(got.action, c.action);
    EXPECT_EQ(got.problem, c.problem);
    EXPECT_EQ(got.share, c.share);
    EXPECT_EQ(got.station, c.station);
    EXPECT_EQ(got.problem.find("s3cret"), std::string::npos);
  }
}

TEST(ProgramArguments, ThePasswordAndUserComeFromTheEnvironment) {
  Invocation shared = ParseArguments({"--share", "redis://h/FD"});
  ReadShareEnvironment(shared, "op", "pw");
  EXPECT_EQ(shared.action, Action::kRun);
  EXPECT_EQ(shared.credentials, (share::ShareCredentials{"op", "pw"}));
  Invocation user_only = ParseArguments({"--share", "redis://h/FD"});
  ReadShareEnvironment(user_only, "op", nullptr);
  EXPECT_EQ(user_only.action, Action::kUsageError);
  EXPECT_EQ(user_only.problem, "TARNVELD_SHARE_USER is set but TARNVELD_SHARE_PASSWORD is not");
  // Without --share the environment is not read.
  Invocation alone = ParseArguments({});
  ReadShareEnvironment(alone, "op", nullptr);
  EXPECT_EQ(alone.action, Action::kRun);
  EXPECT_EQ(alone.credentials, share::ShareCredentials{});
}

TEST(ProgramArguments, AnswersGoToTheirStreamWithTheirStatus) {
  // The action and problem as plain values, the Invocation made in the loop:
  // GCC 12 at -O2 and above warns falsely that the string inside an
  // Invocation built in this table may be used uninitialised.
  const struct {
    const char* name;
    Action action;
    const char* problem;
    std::string out;  // "" for none; for help, how it begins
    std::string err;
    int status;
  } cases[] = {
      {"help", Action::kHelp, "", kUsage, "", kExitOk},
      {"version", Action::kVersion, "", "tarnveld " + std::string(command_line::Version()) + "\n",
       "", kExitOk},
      {"usage error", Action::kUsageError, "unrecognised option '--bogus'", "",
       "tarnveld: unrecognised option '--bogus'\n" + kUsage, kExitUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out, err;
    EXPECT_EQ(Answer(Asking(c.action, c.problem), out, err), c.status);
    EXPECT_EQ(out.str().rfind(c.out, 0), 0u) << out.str();
    if (c.action != Action::kHelp) {
      EXPECT_EQ(out.str(), c.out);
    }
    EXPECT_EQ(err.str(), c.err);
  }
  EXPECT_EQ(kExitUsage, 2);
}

TEST(ProgramArguments, HelpNamesTheOptionsTheFileAndTheStatuses) {
  std::ostringstream out, err;
  Answer(Asking(Action::kHelp), out, err);
  for (const char* text : {"--help", "--version", "TARNVELD.LST", "70", "73", "75"}) {
    EXPECT_NE(out.str().find(text), std::string::npos) << text;
  }
  for (std::size_t start = 0, end; (end = out.str().find('\n', start)) != std::string::npos;
       start = end + 1) {
    EXPECT_LE(end - start, 79u) << out.str().substr(start, end - start);
  }
}

TEST(ProgramArguments, AnAnswerThatCannotBeWrittenFails) {
  std::ostringstream out, err;
  out.setstate(std::ios::badbit);
  EXPECT_EQ(Answer(Asking(Action::kVersion), out, err), kExitUsage);
  EXPECT_EQ(err.str(), "tarnveld: cannot write to standard output\n");
}

TEST(ProgramEnding, AKnownCallsFileRefusedIsNamedWithoutItsControlCharacters) {
  EXPECT_EQ(KnownRefused("/nowhere", "no such file"),
            (Ending{kExitUsage, "", "tarnveld: --known /nowhere: no such file\n"}));
  EXPECT_EQ(
      KnownRefused("a\x1b]0;owned\a.scp", "is a directory"),
      (Ending{kExitUsage, "", "tarnveld: --known a\\x1b]0;owned\\x07.scp: is a directory\n"}));
}

TEST(ProgramEnding, NoTerminalShowsTheTerminalTypeWithoutItsControlCharacters) {
  // TERM is anyone's to set; repeated raw, ESC ] 0 ; ... BEL would retitle
  // the window and ESC [ 2 J clear it.
  const Ending ending = NoTerminal("cannot use terminal type 'x\x1b]0;owned\a\x1b[2J'");
  EXPECT_EQ(ending.status, kExitNoTerminal);
  EXPECT_EQ(ending.out, "");
  EXPECT_EQ(ending.err, "tarnveld: cannot use terminal type 'x\\x1b]0;owned\\x07\\x1b[2J'\n");
}

// A lock file that cannot serve refuses the start: one line naming it (as
// a path is named, its control bytes shown) and saying what to do, with a
// status of its own.
TEST(ProgramEnding, ALockFileThatCannotServeNamesItself) {
  const struct {
    const char* path;
    bool not_regular;
    int error;
    const char* err;
  } cases[] = {
      {"./TARNVELD.LCK", true, -ELOOP,
       "tarnveld: TARNVELD.LCK in this directory is not a regular file: remove it (it is not "
       "the list) and start again\n"},
      {"./../x\x1b[2J/TARNVELD.LCK", true, -EISDIR,
       "tarnveld: ./../x\\x1b[2J/TARNVELD.LCK is not a regular file: remove it (it is not the "
       "list) and start again\n"},
      {"./TARNVELD.LCK", true, -EMLINK,
       "tarnveld: TARNVELD.LCK in this directory is another name of a file that has others: "
       "remove it (the file keeps them) and start again\n"},
      {"./TARNVELD.LCK", false, -EIO,
       "tarnveld: TARNVELD.LCK in this directory cannot be locked: Input/output error\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const Ending ending = BadLock(c.path, c.not_regular, c.error);
    EXPECT_EQ(ending.status, kExitBadLock);
    EXPECT_EQ(ending.out, "");
    EXPECT_EQ(ending.err, c.err);
  }
  for (const int taken : {kExitOk, kExitNoTerminal, kExitUsage, kExitSoftware, kExitInUse}) {
    EXPECT_NE(kExitBadLock, taken);
  }
}

TEST(ProgramEnding, WhatTheRunThrowsDecidesTheStatus) {
  const Ending fatal{kExitOk, "\nDisk full at address 0D2C:0236\n\n", ""};
  const Ending no_terminal{kExitNoTerminal, "", "tarnveld: no terminal\n"};
  const struct {
    const char* name;
    std::function<Ending()> run;
    Ending expected;
  } cases[] = {
      {"a normal end", [] { return Ending{}; }, Ending{}},
      {"a FatalReport passes through", [&] { return fatal; }, fatal},
      {"no terminal passes through", [&] { return no_terminal; }, no_terminal},
      {"hung up or told to stop ends as EXIT ONLY", []() -> Ending { throw RunInterrupted(); },
       Ending{kExitOk, "", ""}},
      {"a standard exception", []() -> Ending { throw std::runtime_error("vector::at"); },
       Ending{kExitSoftware, "", "tarnveld: unexpected error: vector::at\n"}},
      {"out of memory", []() -> Ending { throw std::bad_alloc(); },
       Ending{kExitSoftware, "", "tarnveld: unexpected error: std::bad_alloc\n"}},
      {"anything else thrown", []() -> Ending { throw 42; },
       Ending{kExitSoftware, "", "tarnveld: unexpected error\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ending got = RunCaught(c.run);
    EXPECT_EQ(got.status, c.expected.status);
    EXPECT_EQ(got.out, c.expected.out);
    EXPECT_EQ(got.err, c.expected.err);
  }
  EXPECT_EQ(kExitSoftware, 70);  // EX_SOFTWARE of <sysexits.h>
}

}  // namespace
}  // namespace tarnveld::program
