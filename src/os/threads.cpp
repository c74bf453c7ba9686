#include "os/threads.h"

#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "os/thread_start_error.h"

namespace velaxis::os {
namespace {

void tell(const EscapedException& report, const std::string& name, std::string_view what) noexcept {
  if (!report) return;
  try {
    report(name, what);
  } catch (...) {
  }
}

// The edge of every thread this port starts: nothing leaves it.
void run_guarded(const std::string& name, const std::function<void()>& body, const EscapedException& report) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    tell(report, name, e.what());
  } catch (...) {
    tell(report, name, "unknown exception");
  }
}

}  // namespace

Result<void> SystemThreads::start_detached(std::string name, std::function<void()> body) {
  try {
    // The report is copied into each thread, which may outlive this object.
    std::thread([name = std::move(name), body = std::move(body), report = report_] {
      if (!name.empty()) set_current_thread_name(name);
      run_guarded(name, body, report);
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(thread_start_error(e));
  } catch (const std::bad_alloc&) {
    return std::unexpected(thread_start_error(std::system_error(std::make_error_code(std::errc::not_enough_memory))));
  }
  return {};
}

Threads& system_threads() {
  // Never destroyed: detached threads (stderr mirrors, abandoned hashes) may still use it while
  // the process runs its static destructors.
  static auto* const threads = new SystemThreads;
  return *threads;
}

}  // namespace velaxis::os
