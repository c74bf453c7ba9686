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
  return join_or_start(&Table::jobs, std::optional<std::string>(path),
                       [path, &files = files_] { return sha256_file(files, path); }, budget);
}

HashOutcome InFlightHashes::hash_with_deadline(std::shared_ptr<os::ReadableFile> held,
                                               std::chrono::steady_clock::duration budget) {
  std::optional<os::FileIdentity> key;
  if (auto identity = held->identity()) key = *identity;
  return join_or_start(&Table::held_jobs, key, [held = std::move(held)] { return sha256_readable(*held); }, budget);
}

template <class Jobs>
HashOutcome InFlightHashes::join_or_start(Jobs Table::*jobs, std::optional<typename Jobs::key_type> key,
                                          std::function<os::Result<std::string>()> compute,
                                          std::chrono::steady_clock::duration budget) {
  std::shared_ptr<Job> job;
  bool created = false;
  {
    std::lock_guard lock(table_->mutex);
    auto& map = (*table_).*jobs;
    if (auto it = key ? map.find(*key) : map.end(); it != map.end()) {
      job = it->second;
    } else {
      job = std::make_shared<Job>();
      if (key) map.emplace(*key, job);
      created = true;
    }
  }
  if (created) {
    auto forget = [jobs, key](Table& table, const std::shared_ptr<Job>& finished) {
      if (!key) return;
      std::lock_guard lock(table.mutex);
      auto& map = table.*jobs;
      if (auto it = map.find(*key); it != map.end() && it->second == finished) map.erase(it);
    };
    auto started = threads_.start_detached(
        "w4b-hash", [table = table_, job, forget, compute = std::move(compute)] {
          auto digest = compute();
          // N.B. The entry goes before the outcome is published: a caller that finds no entry
          // starts a fresh job rather than joining one that is about to end. The two locks are
          // taken one after the other, never together. What `compute` holds (a held file) is
          // let go only after the entry is gone.
          forget(*table, job);
          job->finish(digest ? HashOutcome::of_digest(std::move(*digest)) : HashOutcome::io_error());
        });
    if (!started) {
      forget(*table_, job);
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
