// tarnveld-list: what a list file or a journal holds, for the operator
// after a contest.
//
// Reads the file named, which may be a list file (TARNVELD.LST) or a journal
// (TARNVELD.JNL, journal.hpp), and reports on it: the entries in the order
// typed or in key order, how many there are, the file's health, or the
// entries by band and mode (summary.hpp). A damaged list is shown as the
// loader would rebuild it, a journal as its sound records hold, so the
// operator sees what the next run will hold. A list whose journal beside it
// holds entries it lacks says so on the error stream. With no file named and
// no list in the current directory, the journal there is read instead (the
// only record of a run that ended before its first save), and the error
// stream says so. With --share it reads the shared list on its Redis server
// instead (share/read_list.hpp), as a position that joined it would hold
// it. Nothing on disk or on the server is ever written, renamed or removed.

#ifndef TARNVELD_TOOLS_LIST_REPORT_HPP_
#define TARNVELD_TOOLS_LIST_REPORT_HPP_

#include <ostream>
#include <string>
#include <vector>

#include "dupelist/dupe_list.hpp"
#include "dupelist/file_system.hpp"

namespace tarnveld::list_tool {

inline constexpr char kProgramName[] = "tarnveld-list";

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitDamaged = 1;  // --check on a damaged list or journal
inline constexpr int kExitTrouble = 2;  // bad usage; missing, empty, unreadable or neither

// An entry as one line: its key with trailing blanks removed, shown as
// TerminalSafe shows it with the backslash escaped, so that every byte
// outside 32-126 is "\xhh", the backslash "\\", and the line reads back as
// the key's bytes.
std::string ShowEntry(const SlotKey& key);

// Runs the command on `args`, the arguments after the program's name:
// reads the list file through `fs`, writes the report to `out` and errors
// and warnings to `err`, and returns the exit status above. Any file
// content is read safely.
int RunListTool(const std::vector<std::string>& args, FileSystem& fs, std::ostream& out,
                std::ostream& err);

}  // namespace tarnveld::list_tool

#endif  // TARNVELD_TOOLS_LIST_REPORT_HPP_
