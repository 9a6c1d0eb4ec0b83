#include "dupelist/file_failure.hpp"

#include <cerrno>
#include <cstdio>

namespace tarnveld {

std::string FileFailure::Message() const {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:  // no room for this file, which is what the operator must fix
      return "Disk full";
    case EMFILE:
    case ENFILE:
      return "Too many files";
    case EROFS:
    case EACCES:
    case EPERM:
      return "Disk Write Protect";
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return "Disk not Ready";
    default:
      return "Disk Media Error";
  }
}

std::string FileFailure::Location() const {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", segment, offset);
  return text;
}

}  // namespace tarnveld
