// A child process for the test beside it: ends itself through the unreportable-failure path,
// wired as the composition root wires it (helper.log under the ProgramData it was given, the
// bounded scm-log write, TerminateProcess on itself).
//   end_process_child write   the log write goes through
//   end_process_child stuck   the log write never returns: the bound lets the process end anyway
#include <future>
#include <string_view>
#include <utility>

#include "log/file.h"
#include "os/security_source.h"
#include "os/clock.h"
#include "os/environment.h"
#include "os/files.h"
#include "os/threads.h"
#include "service/scm_log.h"
#include "service/unreportable.h"
#include "service/win32/scm_win32.h"

int main(int argc, char** argv) {
  using namespace velaxis;
  if (argc != 2) return 64;
  const bool stuck = std::string_view(argv[1]) == "stuck";
  log::LogFile log_file(os::system_files(), os::system_clock(), os::environment_variable("ProgramData"),
                        os::system_security_source().process_account().value_or(""));
  std::promise<void> never;
  // The file, or, staged stuck, a write that never returns.
  class StuckSink final : public log::Sink {
   public:
    StuckSink(log::Sink& file, bool stuck, std::shared_future<void> blocked)
        : file_(file), stuck_(stuck), blocked_(std::move(blocked)) {}
    void write(std::string_view message) noexcept override {
      if (stuck_) blocked_.wait();
      file_.write(message);
    }

   private:
    log::Sink& file_;
    bool stuck_;
    std::shared_future<void> blocked_;
  } target(log_file, stuck, never.get_future().share());
  service::ScmLog scm_log(os::system_threads(), target);
  service::terminate_unreportable("report Stopped failed: staged by the test", scm_log, &service::win32::end_process_now);
  // Reached only if the process did not end: a distinct code, so the test sees it.
  return 70;
}
