#include "launcher/in_flight_hashes.h"

#include <algorithm>
#include <optional>

#include "launcher/file_digest.h"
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

// now + budget, saturated: a caller may pass duration::max() for "no limit".
std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point now,
                                                     std::chrono::steady_clock::duration budget) {
  if (budget <= std::chrono::steady_clock::duration::zero()) return now;
  if (budget > std::chrono::steady_clock::time_point::max() - now) return std::chrono::steady_clock::time_point::max();
  return now + budget;
}

}  // namespace

// One computation, shared by its worker and every waiter. The outcome is set once; "failed" is
// stored as an io_error outcome.
struct InFlightHashes::Job {
  sync::OneShot<HashOutcome> outcome;  // not given while pending

  void finish(HashOutcome result) { outcome.set(std::move(result)); }
};

InFlightHashes::InFlightHashes(os::Files& files, os::Threads& threads, os::Clock& clock)
    : files_(files), threads_(threads), clock_(clock), table_(std::make_shared<Table>()) {}

HashOutcome InFlightHashes::hash_with_deadline(const std::string& path, std::chrono::steady_clock::duration budget) {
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
  }

  if (created) {
    auto started = threads_.start_detached(
        "w4b-hash", [table = table_, job, path, &files = files_] {
          auto digest = sha256_file(files, path);
          // N.B. The entry goes before the outcome is published: a caller that finds no entry
          // starts a fresh job rather than joining one that is about to end. The two locks are
          // taken one after the other, never together.
          {
            std::lock_guard lock(table->mutex);
            if (auto it = table->jobs.find(path); it != table->jobs.end() && it->second == job) table->jobs.erase(it);
          }
          job->finish(digest ? HashOutcome::of_digest(std::move(*digest)) : HashOutcome::io_error());
        });
    if (!started) {
      {
        std::lock_guard lock(table_->mutex);
        if (auto it = table_->jobs.find(path); it != table_->jobs.end() && it->second == job) table_->jobs.erase(it);
      }
      // Callers that joined in the short window since the insert would otherwise wait out
      // their whole budget for a job that never runs.
      job->finish(HashOutcome::io_error());
      return HashOutcome::io_error();
    }
  }

  return wait_for(*job, deadline_after(clock_.monotonic_now(), budget), clock_);
}

HashOutcome InFlightHashes::wait_for(Job& job, std::chrono::steady_clock::time_point deadline, os::Clock& clock) {
  for (;;) {
    if (auto outcome = job.outcome.get()) return std::move(*outcome);
    auto remaining = deadline - clock.monotonic_now();
    if (remaining <= std::chrono::steady_clock::duration::zero()) return HashOutcome::deadline_exceeded();
    // One wait lasts at most a day, so that an unbounded budget cannot overflow the wait's own
    // clock arithmetic; a longer wait simply goes round again.
    auto step = std::min<std::chrono::steady_clock::duration>(remaining, std::chrono::hours(24));
    if (auto outcome = job.outcome.wait_for(step)) return std::move(*outcome);
    if (step == remaining) return HashOutcome::deadline_exceeded();
    // The end of a partial wait: look again.
  }
}

}  // namespace velaxis::launcher
