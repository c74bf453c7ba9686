// Throughput of the core's stderr mirror: the test core writes 1,000,000 short untagged lines
// (a thousand writes of a thousand lines each), and the service reads them
//   floor:  reading the pipe in 8 KiB reads and finding the line ends, nothing else;
//   mirror: start_stderr_mirror, which checks each line's UTF-8 and hands it to the channel.
// Both in the same run, alternating, median of the runs. The core's own run time (start to exit
// seen, from its first write) is shown too: a mirror that kept up never left the core blocked on a full pipe for long.
//
//   stderr_mirror_bench [RUNS] [path/to/velaxis-test-core]   (default: 7, beside this program)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <string>
#include <vector>

#include "launcher/held_executable.h"
#include "launcher/spawn.h"
#include "launcher/stderr_mirror.h"
#include "log/channel.h"
#include "log/file.h"
#include "os/security_source.h"
#include "os/clock.h"
#include "os/files.h"
#include "os/processes.h"
#include "os/threads.h"

namespace {

using namespace velaxis;
using Clock = std::chrono::steady_clock;

constexpr int kWrites = 1000;
constexpr int kLinesPerWrite = 1000;
constexpr long kLines = static_cast<long>(kWrites) * kLinesPerWrite;

// Real threads that say when their body has finished: the mirror thread is detached.
class SignallingThreads final : public os::Threads {
 public:
  os::Result<void> start_detached(std::string name, std::function<void()> body) override {
    {
      std::lock_guard lock(mutex_);
      done_ = false;
    }
    return os::system_threads().start_detached(std::move(name), [this, body = std::move(body)] {
      body();
      std::lock_guard lock(mutex_);
      done_ = true;
      changed_.notify_all();
    });
  }
  void wait_done() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = true;
};

// The pipe's read end, noting when the first bytes arrived: the core parses its whole script
// before it writes, which is no part of the mirror's work.
class TimedPipe final : public os::PipeReadEnd {
 public:
  explicit TimedPipe(std::unique_ptr<os::PipeReadEnd> inner) : inner_(std::move(inner)) {}
  os::Result<std::size_t> read(std::span<std::byte> buf) override {
    auto n = inner_->read(buf);
    if (!first_ && n && *n > 0) first_ = Clock::now();
    return n;
  }
  os::Result<std::optional<std::size_t>> read_for(std::span<std::byte> buf, std::chrono::milliseconds timeout) override {
    auto n = inner_->read_for(buf, timeout);
    if (!first_ && n && n->value_or(0) > 0) first_ = Clock::now();
    return n;
  }
  Clock::time_point first() const { return first_.value_or(Clock::now()); }

 private:
  std::unique_ptr<os::PipeReadEnd> inner_;
  std::optional<Clock::time_point> first_;
};

struct Run {
  double seconds = 0;       // first bytes read to last line handled
  double core_seconds = 0;  // spawn to the core's exit seen
  long lines = 0;
};

launcher::CoreChild spawn(const std::string& core, const std::string& script) {
  auto held = launcher::hold_executable(os::system_files(), core);
  if (!held) {
    std::fprintf(stderr, "cannot open %s: %s\n", core.c_str(), held.error().message.c_str());
    std::exit(1);
  }
  auto child = launcher::spawn_core(os::system_processes(), *held, "@" + script);
  if (!child) {
    std::fprintf(stderr, "cannot start %s: %s\n", core.c_str(), child.error().text.c_str());
    std::exit(1);
  }
  return std::move(*child);
}

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

Run floor_run(const std::string& core, const std::string& script) {
  Run r;
  auto child = spawn(core, script);
  TimedPipe pipe(std::move(child.stderr_read));
  std::vector<std::byte> buf(launcher::kStderrReadSize);
  for (;;) {
    auto n = pipe.read(buf);
    if (!n || *n == 0) break;
    const char* p = reinterpret_cast<const char*>(buf.data());
    const char* end = p + *n;
    while (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
      ++r.lines;
      p = static_cast<const char*>(nl) + 1;
    }
  }
  r.seconds = since(pipe.first());
  (void)os::system_processes().wait(child.process, os::kNoTimeLimit);
  r.core_seconds = since(pipe.first());
  return r;
}

Run mirror_run(const std::string& core, const std::string& script, const std::string& folder) {
  log::LogFile file(os::system_files(), os::system_clock(), folder, os::system_security_source().process_account().value_or(""));
  SignallingThreads threads;
  Run r;
  {
    log::LogChannel channel(file, os::system_threads());
    auto child = spawn(core, script);
    auto timed = std::make_unique<TimedPipe>(std::move(child.stderr_read));
    TimedPipe& pipe = *timed;
    child.stderr_read = std::move(timed);
    launcher::start_stderr_mirror(child, os::system_processes(), os::system_clock(), threads, channel);
    (void)os::system_processes().wait(child.process, os::kNoTimeLimit);
    r.core_seconds = since(pipe.first());
    threads.wait_done();
    r.seconds = since(pipe.first());
    // Every line went to RecentLines: the last one kept is the last one written.
    auto kept = channel.recent_lines_snapshot();
    r.lines = kept.size() == 100 && kept.back().starts_with("core: conn 999999 ") ? kLines : 0;
  }
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  std::string core = argc > 2 ? argv[2] : (std::filesystem::canonical("/proc/self/exe").parent_path() / "velaxis-test-core").string();

  const auto dir = std::filesystem::temp_directory_path() / ("velaxis-mirror-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string script = (dir / "lines.txt").string();
  {
    std::ofstream out(script);
    for (int w = 0; w < kWrites; ++w) {
      out << "stderr-raw:";
      for (int l = 0; l < kLinesPerWrite; ++l) out << "core: conn " << (w * kLinesPerWrite + l) << " ok%0A";
      out << '\n';
    }
  }

  std::vector<double> floor_rate, mirror_rate, floor_core, mirror_core;
  for (int i = 0; i < runs; ++i) {
    Run f = floor_run(core, script);
    Run m = mirror_run(core, script, dir.string());
    if (f.lines != kLines || m.lines != kLines) {
      std::fprintf(stderr, "lines lost: floor %ld, mirror %ld of %ld\n", f.lines, m.lines, kLines);
      return 1;
    }
    floor_rate.push_back(kLines / f.seconds);
    mirror_rate.push_back(kLines / m.seconds);
    floor_core.push_back(f.core_seconds);
    mirror_core.push_back(m.core_seconds);
  }
  std::filesystem::remove_all(dir);

  const double f = median(floor_rate), m = median(mirror_rate);
  std::printf("%d runs of %ld lines, %u cores\n", runs, kLines, std::thread::hardware_concurrency());
  std::printf("floor  (read + split):     %10.0f lines/s   core ran %.3f s\n", f, median(floor_core));
  std::printf("mirror (start_stderr_mirror): %7.0f lines/s   core ran %.3f s\n", m, median(mirror_core));
  std::printf("mirror / floor: %.2f (goal >= 0.50)\n", m / f);
  return 0;
}
