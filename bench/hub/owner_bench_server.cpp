// The control server as the product builds it, with the real owner procedures behind
// /owner-start and /owner-stop, for load tests of the owner answers that start nothing
// (bench/owner.sh). Beside the product's routes it answers GET /ping-pool: /ping's bytes, but
// through one task on the blocking pool, as every owner request is answered; the yardstick.
//
// At start it makes two GUI stand-ins (test cores that stay alive) and lets the first own a
// running core, so that requests naming them are checked against live processes. It then writes
// into BODY_DIR the request bodies the load tools send:
//   busy.json            the second GUI asking while the first owns the core  -> "busy"
//   idempotent.json      the owner asking again with its generation, session  -> "started"
//   epoch-mismatch.json  the owner naming another boot epoch                  -> "epochMismatch"
// and last the file "port", holding the port it listens on. On SIGINT or SIGTERM it drains,
// prints to standard output how many answers of each status it gave, stops the core and ends.
//
//   velaxis-owner-bench-server PORT WORKERS BODY_DIR [path/to/velaxis-test-core]
//       (PORT 0: one chosen by the system; WORKERS 0: one per processor; the core defaults to
//        the one beside this program)

#include <signal.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "http/server.h"
#include "hub/binding/product_routes.h"
#include "hub/binding/routes/ping.h"
#include "hub/live_gui.h"
#include "hub/owner_service.h"
#include "hub/procedures/owner_start.h"
#include "hub/procedures/owner_stop.h"
#include "json/writer.h"
#include "os/clock.h"
#include "runtime/runtime.h"

namespace {

using namespace velaxis;

constexpr std::uint64_t kEpoch = 1234567890123456;
constexpr std::string_view kSession = "session-owner";

// The statuses the load can meet, counted as they are answered; anything else is "other".
constexpr std::array<std::string_view, 3> kCounted = {"busy", "started", "epochMismatch"};

struct AnswerCounts {
  std::array<std::atomic<std::uint64_t>, kCounted.size() + 1> counts{};

  void count(const hub::OwnerAnswer& answer) {
    const auto word = hub::to_string(answer.status);
    std::size_t i = 0;
    while (i < kCounted.size() && word != kCounted[i]) ++i;
    counts[i].fetch_add(1, std::memory_order_relaxed);
  }
};

std::string status_of(const hub::OwnerAnswer& answer) { return std::string(hub::to_string(answer.status)); }

void write_file(const std::filesystem::path& path, const std::string& text) {
  const auto partial = path.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::fprintf(stderr, "writing %s failed\n", partial.c_str());
      std::exit(1);
    }
  }
  std::filesystem::rename(partial, path);
}

void write_body(const std::filesystem::path& path, const hub::OwnerStartParams& request) {
  auto text = json::write_record(request);
  if (!text) {
    std::fprintf(stderr, "the body of %s could not be written\n", path.c_str());
    std::exit(1);
  }
  write_file(path, *text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PORT WORKERS BODY_DIR [path/to/velaxis-test-core]\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const auto workers = static_cast<unsigned>(std::atoi(argv[2]));
  const std::filesystem::path body_dir = argv[3];
  const std::string core =
      argc > 4 ? argv[4] : (std::filesystem::path(argv[0]).parent_path() / "velaxis-test-core").string();

  // Wait for the stop signals on this thread only: block them before any thread starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // N.B. Never destroyed: core mirror threads are detached and may still be finishing at exit.
  auto* const service = new bench::OwnerService(core, kEpoch);
  const bench::LiveGui owner(core);
  const bench::LiveGui other(core);

  const hub::OwnerStartParams owned{core, "run", std::string(kSession), owner.pid(), owner.start_time(), 1, kEpoch, {}};
  if (const auto answer = hub::owner_start(service->deps, owned); status_of(answer) != "started") {
    std::fprintf(stderr, "the first owner-start answered %s\n", status_of(answer).c_str());
    return 1;
  }

  auto runtime = runtime::Runtime::create(workers);
  if (!runtime) {
    std::fprintf(stderr, "runtime creation failed: %s\n", runtime.error().c_str());
    return 1;
  }
  auto counts = std::make_shared<AnswerCounts>();
  auto routes = hub::build_product_routes(hub::ProductRouteDeps{
      .expected_digest = service->verifier.expected_digest(),
      .boot_epoch = kEpoch,
      .logs_body = [service] { return service->log.logs_reply(); },
      .owner_start =
          [service, counts](const hub::OwnerStartParams& params) {
            auto answer = hub::owner_start(service->deps, params);
            counts->count(answer);
            return answer;
          },
      .owner_stop = [service](const hub::OwnerStopParams& params) { return hub::owner_stop(service->deps, params); },
      .log = service->log,
  });
  routes.routes.push_back(http::plain_route(
      "ping-pool", "GET", http::Execution::blocking_pool,
      [reply = hub::ping_reply(service->verifier.expected_digest(), kEpoch)] { return reply; }));

  auto server = http::Server::bind(**runtime, os::system_clock(),
                                   std::make_shared<const http::RouteTable>(std::move(routes)), "127.0.0.1", port, 4096);
  if (!server) {
    std::fprintf(stderr, "bind 127.0.0.1:%u failed: %s\n", port, server.error().message.c_str());
    return 1;
  }
  (*server)->start();

  hub::OwnerStartParams busy = owned;
  busy.session_id = "session-other";
  busy.owner_pid = other.pid();
  busy.owner_start_time = other.start_time();
  hub::OwnerStartParams mismatch = owned;
  mismatch.expected_helper_boot_epoch = kEpoch + 1;
  write_body(body_dir / "busy.json", busy);
  write_body(body_dir / "idempotent.json", owned);
  write_body(body_dir / "epoch-mismatch.json", mismatch);
  write_file(body_dir / "port", std::to_string((*server)->port()) + "\n");

  int received = 0;
  sigwait(&stop_signals, &received);
  (*server)->stop_gracefully();
  (*server)->wait_drained();
  (*runtime)->shutdown();

  for (std::size_t i = 0; i <= kCounted.size(); ++i) {
    const std::string_view name = i < kCounted.size() ? kCounted[i] : "other";
    std::printf("answered %.*s: %llu\n", static_cast<int>(name.size()), name.data(),
                static_cast<unsigned long long>(counts->counts[i].load()));
  }
  const auto stopped = hub::owner_stop(service->deps, {std::string(kSession), owner.pid(), owner.start_time(), 1,
                                                       kEpoch, std::nullopt});
  if (status_of(stopped) != "stopped") {
    std::fprintf(stderr, "the last owner-stop answered %s\n", status_of(stopped).c_str());
    return 1;
  }
  return 0;
}
