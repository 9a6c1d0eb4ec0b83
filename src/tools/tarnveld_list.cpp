// tarnveld-list: shows what a tarnveld list file, journal or shared list
// holds; changes nothing.
//
// tarnveld-list [--sorted | --count | --check | --summary | --csv]
//               [FILE | --share redis://HOST[:PORT]/NAME]; see list_report.hpp.

#include <iostream>
#include <string>
#include <vector>

#include "dupelist/file_system.hpp"
#include "tools/list_report.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  tarnveld::PosixFileSystem fs;
  const int status = tarnveld::list_tool::RunListTool(args, fs, std::cout, std::cerr);
  // A report that did not reach its reader (a full disk, a closed pipe) is a failure.
  std::cout.flush();
  if (!std::cout) {
    std::cerr << tarnveld::list_tool::kProgramName << ": cannot write the report\n";
    return tarnveld::list_tool::kExitTrouble;
  }
  return status;
}
