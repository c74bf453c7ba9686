// Time from the start of the service's main logic (runtime build, then the body's steps) to its
// Running report, with a status reporter that only records the moment. The body is stopped as
// soon as it reports Running; the runtime shutdown is timed separately.
//
//   startup_bench [runs]     (default 200)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/binding/product_routes.h"
#include "log/sink.h"
#include "os/clock.h"
#include "os/threads.h"
#include "runtime/runtime.h"
#include "service/body.h"
#include "service/scm_log.h"
#include "service/service_main.h"

namespace {

using namespace velaxis;
using Clock = std::chrono::steady_clock;

// Records when Running is reported and gives the stop signal right then, as a Stop control
// arriving at that moment would.
class TimingReporter final : public service::StatusReporter {
 public:
  TimingReporter(service::StopSenderSlot& slot, std::optional<Clock::time_point>& running_at)
      : slot_(slot), running_at_(running_at) {}
  os::Result<void> report(const service::ServiceStatus& status) override {
    if (status.current_state == service::scm::kRunning) {
      running_at_ = Clock::now();
      service::request_stop(slot_);
    }
    return {};
  }

 private:
  service::StopSenderSlot& slot_;
  std::optional<Clock::time_point>& running_at_;
};

struct Sample {
  double to_running_ms;
  double shutdown_ms;
};

Sample run_once() {
  service::StatusHandle status;
  service::StopSenderSlot slot;
  std::optional<Clock::time_point> running_at;
  Clock::time_point body_done;
  log::NullSink discard;  // the lines of a run are not what is measured
  service::ScmLog scm_log(os::system_threads(), discard);

  const auto start = Clock::now();
  service::run_service_main(service::ServiceMainDeps{
      .create_runtime = [] { return runtime::Runtime::create(); },
      .terminate_unreportable = [](std::string_view text) {
        std::fprintf(stderr, "unreportable: %.*s\n", static_cast<int>(text.size()), text.data());
        std::exit(1);
      },
      .run_body =
          [&](runtime::Runtime& runtime) {
            auto result = service::run_service_body(service::BodyDeps{
                .runtime = runtime,
                .clock = os::system_clock(),
                .stop_slot = slot,
                .status = status,
                .register_control_handler = [&]() -> os::Result<std::unique_ptr<service::StatusReporter>> {
                  return std::make_unique<TimingReporter>(slot, running_at);
                },
                .log = discard,
                .scm_log = scm_log,
                .terminate_unreportable = [](std::string_view) {},
                .start_startup_probe = {},
                .start_watchdog = {},
                .build_route_table =
                    [&discard](std::shared_ptr<const sync::OneShot<>>) {
                      return std::make_shared<const http::RouteTable>(hub::build_product_routes(hub::ProductRouteDeps{
                          .expected_digest = std::string(64, '0'),
                          .boot_epoch = 4,
                          .logs_body = [] { return std::string(); },
                          .log = discard,
                      }));
                    },
                .port = 0,  // any free port: runs must not wait for one another's port
            });
            body_done = Clock::now();
            return result;
          },
  });
  const auto end = Clock::now();
  if (!running_at) {
    std::fprintf(stderr, "the body never reported Running\n");
    std::exit(1);
  }
  using ms = std::chrono::duration<double, std::milli>;
  return Sample{ms(*running_at - start).count(), ms(end - body_done).count()};
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  run_once();  // warm-up: first-time allocations and page faults are not the service's start
  std::vector<double> to_running;
  std::vector<double> shutdown;
  for (int i = 0; i < runs; ++i) {
    const Sample s = run_once();
    to_running.push_back(s.to_running_ms);
    shutdown.push_back(s.shutdown_ms);
  }
  std::printf("runs: %d, worker threads: %u\n", runs, std::max(1u, std::thread::hardware_concurrency()));
  std::printf("service_main start -> Running report: median %.3f ms, p90 %.3f ms, max %.3f ms\n",
              percentile(to_running, 0.5), percentile(to_running, 0.9), percentile(to_running, 1.0));
  std::printf("runtime shutdown after the body:      median %.3f ms, p90 %.3f ms, max %.3f ms\n",
              percentile(shutdown, 0.5), percentile(shutdown, 0.9), percentile(shutdown, 1.0));
  return 0;
}
