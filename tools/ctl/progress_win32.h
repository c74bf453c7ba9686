#pragma once

// A one-line elapsed time on the console during a long wait ("starting VelaxisHelperService...
// 4 s"), rewritten in place each second and erased at the end. Nothing at all when standard error
// is not a console, so that redirected output and logs stay clean.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace velaxis::ctl {

class Progress {
 public:
  explicit Progress(std::string what);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

 private:
  void run();

  std::string what_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread ticker_;
};

}  // namespace velaxis::ctl
