// The control server as the product builds it, for load tests against it (bench/http.sh):
// the real route table and /ping handler, with a fixed fake digest and epoch.
//
//   velaxis-bench-server PORT [WORKERS]     (WORKERS: default one per processor it may run on)

#include <sched.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "http/server.h"
#include "hub/binding/product_routes.h"
#include "log/sink.h"
#include "os/clock.h"
#include "runtime/runtime.h"

namespace {

unsigned processors_available() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velaxis;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PORT [WORKERS]\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const unsigned workers = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : processors_available();

  // Wait for the stop signals on this thread only: block them before any thread starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto runtime = runtime::Runtime::create(workers);
  if (!runtime) {
    std::fprintf(stderr, "runtime creation failed: %s\n", runtime.error().c_str());
    return 1;
  }
  // The table has no owner routes, the only ones that log.
  log::NullSink discard;
  auto table = std::make_shared<const http::RouteTable>(hub::build_product_routes({
      .expected_digest = std::string(64, 'e'),
      .boot_epoch = 1234567890123456,
      .logs_body = [] { return std::string("[helper] startup marker QL_HELPER_PORT=47991\n"); },
      .log = discard,
  }));
  auto server = http::Server::bind(**runtime, os::system_clock(), table, "127.0.0.1", port, 1024);
  if (!server) {
    std::fprintf(stderr, "bind 127.0.0.1:%u failed: %s\n", port, server.error().message.c_str());
    return 1;
  }
  (*server)->start();
  std::fprintf(stderr, "serving on 127.0.0.1:%u with %u workers\n", (*server)->port(), workers);

  int received = 0;
  sigwait(&stop_signals, &received);
  (*server)->stop_gracefully();
  (*server)->wait_drained();
  (*runtime)->shutdown();
  return 0;
}
