/*
 * Builds the names of the log's files and sorts what is found under one of them into what a
 * rotation may touch or must leave.
 */
#include "log/rotation.h"

namespace velaxis::log {

std::string log_file_name(std::size_t index) {
  std::string name(kLogFileName);
  if (index > 0) name += "." + std::to_string(index);
  return name;
}

std::string rotating_file_name() { return std::string(kLogFileName) + ".rotating"; }

Entry classify(const os::Result<os::FileInfo>& info) {
  if (!info) return Entry::absent;
  if (info->directory || info->reparse_point) return Entry::foreign;
  return Entry::ours;
}

}  // namespace velaxis::log
