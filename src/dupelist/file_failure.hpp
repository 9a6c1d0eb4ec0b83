// A file operation that failed, as the FatalReport and the row-24 notices
// show it: the system's error in the operator's words, and the fixed
// location of the operation that failed.

#ifndef TARNVELD_DUPELIST_FILE_FAILURE_HPP_
#define TARNVELD_DUPELIST_FILE_FAILURE_HPP_

#include <cstdint>
#include <string>

namespace tarnveld {

struct FileFailure {
  int error = 0;              // errno
  std::uint16_t segment = 0;  // the location, "SSSS:OOOO"
  std::uint16_t offset = 0;

  // "Disk full" (no space, quota or file-size limit), "Too many files",
  // "Disk Write Protect" (read-only or refused), "Disk not Ready" (no device
  // or medium) or, for every other error, "Disk Media Error".
  std::string Message() const;
  // The location as two groups of four upper-case hex digits: "0D2C:0236".
  std::string Location() const;
  friend bool operator==(const FileFailure&, const FileFailure&) = default;
};

}  // namespace tarnveld

#endif  // TARNVELD_DUPELIST_FILE_FAILURE_HPP_
