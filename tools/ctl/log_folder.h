#pragma once

// helper.log's folder as the operator tool reads it (Windows).

#include <string>

#include "log_follow.h"

namespace velaxis::ctl {

class Win32LogFolder : public LogFolder {
 public:
  explicit Win32LogFolder(std::string dir) : dir_(std::move(dir)) {}
  std::optional<std::string> read(std::string_view name, std::uint64_t offset, std::uint64_t max) override;

 private:
  std::string dir_;
};

}  // namespace velaxis::ctl
