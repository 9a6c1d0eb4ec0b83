// A command run through the shell for a test, such as the built
// tarnveld-list: what it wrote on standard output and on standard error,
// and its exit status.

#ifndef TARNVELD_TESTS_SUPPORT_SHELL_COMMAND_HPP_
#define TARNVELD_TESTS_SUPPORT_SHELL_COMMAND_HPP_

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tarnveld::testing {

struct ShellRun {
  int status = -1;  // the exit status; -1 when it could not run or did not exit
  std::string out, err;
};

// Runs `command` with /bin/sh, its standard error caught in a file of its own.
inline ShellRun RunShell(const std::string& command) {
  TempDir logs;
  ShellRun run;
  FILE* pipe = popen((command + " 2>'" + logs.File("err") + "'").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  const int wait_status = pclose(pipe);
  if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
  const std::vector<std::uint8_t> err = logs.Read("err");
  run.err.assign(err.begin(), err.end());
  return run;
}

}  // namespace tarnveld::testing

#endif  // TARNVELD_TESTS_SUPPORT_SHELL_COMMAND_HPP_
