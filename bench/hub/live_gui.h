#pragma once

#include <cstdint>
#include <string>

#include "os/processes.h"

namespace velaxis::bench {

// A stand-in for a GUI process: a test core that stays alive until ended, so that the liveness
// checks of owner requests naming it are made against a real, running process.
class LiveGui {
 public:
  explicit LiveGui(const std::string& core);  // exits the program when the process cannot be made
  ~LiveGui();                                 // terminates the process
  LiveGui(const LiveGui&) = delete;
  LiveGui& operator=(const LiveGui&) = delete;

  std::uint32_t pid() const { return pid_; }
  std::uint64_t start_time() const { return start_time_; }

 private:
  os::CreatedProcess process_;
  std::uint32_t pid_ = 0;
  std::uint64_t start_time_ = 0;
};

}  // namespace velaxis::bench
