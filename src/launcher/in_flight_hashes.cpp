#include "launcher/in_flight_hashes.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "launcher/file_digest.h"
#include "os/clock.h"
#include "os/thread_priority.h"
#include "sync/one_shot.h"

namespace velaxis::launcher {

std::string_view to_string(HashOutcome::Kind kind) noexcept {
  switch (kind) {
    case HashOutcome::Kind::digest: return "digest";
    case HashOutcome::Kind::io_error: return "ioError";
    case HashOutcome::Kind::deadline_exceeded: return "deadlineExceeded";
  }
  return "ioError";
}

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// One hold and hash, shared by its worker and every waiter. The outcome is set once; "failed"
// is stored as an io_error outcome without a hold.
struct InFlightHashes::Job {
  sync::OneShot<HeldHash> outcome;  // not given while pending
  std::atomic<bool> given_up{false};
  std::size_t waiters = 0;  // guarded by the table's mutex
};

namespace {

HeldHash hold_and_compute(os::Files& files, const std::string& path, const std::atomic<bool>& given_up) {
  auto held = hold_executable(files, path);
  if (!held) return {HashOutcome::io_error(), nullptr};
  auto digest = sha256_readable(held->file(), kMaxCoreFileSize, [&given_up] { return given_up.load(); });
  if (!digest) return {HashOutcome::io_error(), nullptr};
  return {HashOutcome::of_digest(std::move(*digest)), std::make_shared<const HeldExecutable>(std::move(*held))};
}

}  // namespace

InFlightHashes::InFlightHashes(os::Files& files, os::Threads& threads, os::Clock& clock)
    : files_(files), threads_(threads), clock_(clock), table_(std::make_shared<Table>()) {}

HeldHash InFlightHashes::hold_and_hash(const std::string& path, Clock::duration budget,
                                       const sync::OneShot<>* cancel) {
  std::shared_ptr<Job> job;
  bool created = false;
  {
    std::lock_guard lock(table_->mutex);
    if (auto it = table_->jobs.find(path); it != table_->jobs.end()) {
      job = it->second;
    } else {
      job = std::make_shared<Job>();
      table_->jobs.emplace(path, job);
      created = true;
    }
    ++job->waiters;
  }
  if (created) {
    auto started = threads_.start_detached("w4b-hash", [table = table_, job, path, &files = files_] {
      // Below the event loops, like the pool work that starts it.
      os::set_current_thread_priority(os::ThreadPriority::background);
      auto result = hold_and_compute(files, path, job->given_up);
      // N.B. The entry goes before the outcome is published: a caller that finds no entry
      // starts a fresh job rather than joining one that is about to end. The two locks are
      // taken one after the other, never together.
      {
        std::lock_guard lock(table->mutex);
        if (auto it = table->jobs.find(path); it != table->jobs.end() && it->second == job) table->jobs.erase(it);
      }
      // Nobody waits any more: the hold goes now, with this thread, not with the job.
      if (job->given_up.load()) result.held.reset();
      job->outcome.set(std::move(result));
    });
    if (!started) {
      // Callers that joined in the short window since the insert would otherwise wait out
      // their whole budget for a job that never runs.
      job->outcome.set(HeldHash{HashOutcome::io_error(), nullptr});
      leave(path, job);
      return {HashOutcome::io_error(), nullptr};
    }
  }
  return wait_for(path, job, os::deadline_after(clock_.monotonic_now(), budget), cancel);
}

HeldHash InFlightHashes::wait_for(const std::string& path, const std::shared_ptr<Job>& job,
                                  Clock::time_point deadline, const sync::OneShot<>* cancel) {
  struct Leave {
    InFlightHashes& hashes;
    const std::string& path;
    const std::shared_ptr<Job>& job;
    ~Leave() { hashes.leave(path, job); }
  } leave_at_end{*this, path, job};

  for (;;) {
    if (auto outcome = job->outcome.get()) return std::move(*outcome);
    if (cancel != nullptr && cancel->get()) return {HashOutcome::deadline_exceeded(), nullptr};
    const auto now = clock_.monotonic_now();
    const auto remaining = deadline - now;
    if (remaining <= Clock::duration::zero()) return {HashOutcome::deadline_exceeded(), nullptr};
    if (cancel != nullptr) {
      // A wait that can be cancelled looks at its notice between short steps of real time (one
      // wait cannot watch two notices), and at the clock after each.
      if (auto outcome = job->outcome.wait_for(std::min<Clock::duration>(remaining, kCancelPoll))) {
        return std::move(*outcome);
      }
      continue;
    }
    // One wait lasts at most a day, so that an unbounded budget cannot overflow the wait's own
    // clock arithmetic; a longer wait simply goes round again. N.B. On the injected clock, not
    // the steady clock: a test's clock ends the wait when the test moves it past the deadline.
    const auto step = std::min<Clock::duration>(remaining, std::chrono::hours(24));
    if (auto outcome = job->outcome.wait_until(clock_, now + step)) return std::move(*outcome);
    if (step == remaining) return {HashOutcome::deadline_exceeded(), nullptr};
    // The end of a partial wait: look again.
  }
}

void InFlightHashes::leave(const std::string& path, const std::shared_ptr<Job>& job) {
  std::lock_guard lock(table_->mutex);
  if (--job->waiters > 0) return;
  // The last caller has gone, with or without an outcome: a job still running stops at its next
  // chunk, and nobody may join it any more.
  job->given_up.store(true);
  if (auto it = table_->jobs.find(path); it != table_->jobs.end() && it->second == job) table_->jobs.erase(it);
}

}  // namespace velaxis::launcher
