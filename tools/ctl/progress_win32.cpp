/*
 * Shows the seconds elapsed during a wait from a background thread, started only when standard
 * error is a console. The destructor sets the flag under the mutex, wakes the thread and joins it,
 * so the line is erased before the destructor returns.
 */
#include <windows.h>

#include <chrono>
#include <cstdio>

#include "progress_win32.h"

namespace velaxis::ctl {

namespace {

bool stderr_is_console() {
  DWORD mode = 0;
  // GetConsoleMode fails for a file or a pipe.
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

}  // namespace

Progress::Progress(std::string what) : what_(std::move(what)) {
  if (stderr_is_console()) ticker_ = std::thread([this] { run(); });
}

Progress::~Progress() {
  if (!ticker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  done_cv_.notify_one();
  ticker_.join();
}

void Progress::run() {
  using namespace std::chrono_literals;
  const auto start = std::chrono::steady_clock::now();
  std::size_t width = 0;
  std::unique_lock lock(mutex_);
  // The first line after a second: short waits show nothing.
  while (!done_cv_.wait_for(lock, 1s, [this] { return done_; })) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    const std::string line = what_ + "... " + std::to_string(seconds.count()) + " s";
    // The widest line so far decides how many blanks the final erase prints.
    width = std::max(width, line.size());
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
  }
  if (width > 0) {
    std::fprintf(stderr, "\r%s\r", std::string(width, ' ').c_str());
    std::fflush(stderr);
  }
}

}  // namespace velaxis::ctl
