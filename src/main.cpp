// tarnveld: a duping program for contest operators.
//
// Takes no arguments. Runs the dialogue on the terminal with the list file
// "TARNVELD.LST" in the current directory, restores the terminal on every
// way out and ends with status 0; without a terminal it says why and ends
// with status 1.

#include <cstdio>
#include <exception>
#include <string>

#include "console/console.hpp"
#include "console/terminal.hpp"
#include "dialogue/driver.hpp"
#include "dupelist/file_system.hpp"

int main() {
  std::string error;
  std::unique_ptr<tarnveld::Terminal> terminal = tarnveld::Terminal::Open(&error);
  if (!terminal) {
    std::fprintf(stderr, "tarnveld: %s\n", error.c_str());
    return 1;
  }
  tarnveld::RunResult result;
  std::string failure;
  try {
    tarnveld::Console console(*terminal, *terminal);
    tarnveld::PosixFileSystem fs;
    result = tarnveld::DialogueDriver(console, fs, ".");
  } catch (const tarnveld::RunInterrupted&) {
    // Hung up or told to stop: ends as EXIT ONLY does, nothing written.
  } catch (const std::exception& e) {
    failure = e.what();
  }
  terminal->Restore();
  if (!result.report.empty()) std::fputs(result.report.c_str(), stdout);
  if (!failure.empty()) std::fprintf(stderr, "tarnveld: %s\n", failure.c_str());
  return 0;
}
