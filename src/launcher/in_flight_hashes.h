#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "os/clock.h"
#include "os/files.h"
#include "os/threads.h"

namespace velaxis::launcher {

// What a bounded-time hash came to. The I/O error itself is not kept: callers only tell the
// three cases apart.
struct HashOutcome {
  enum class Kind { digest, io_error, deadline_exceeded };

  Kind kind = Kind::io_error;
  std::string digest;  // the digest text when kind == digest, empty otherwise

  static HashOutcome of_digest(std::string text) { return {Kind::digest, std::move(text)}; }
  static HashOutcome io_error() { return {Kind::io_error, {}}; }
  static HashOutcome deadline_exceeded() { return {Kind::deadline_exceeded, {}}; }

  friend bool operator==(const HashOutcome&, const HashOutcome&) = default;
};

// "digest", "ioError", "deadlineExceeded".
std::string_view to_string(HashOutcome::Kind kind) noexcept;

// The hashes being computed right now. A job hashes either a path, and is shared by callers
// naming the same path text (compared byte for byte: two texts that name the same file are two
// jobs), or a file its caller holds open, and is shared only by callers holding that same file.
// Each job runs on its own "w4b-hash" thread and outlives callers that stop waiting for it. A
// finished job leaves nothing behind: results are not cached.
//
// The composition root makes one for the process. `files` and `threads` must outlive every job
// (the real ones live until the process ends; tests join their FakeThreads first). The table's
// own state is shared with its jobs, so a job that is still running when the table is
// destroyed finishes safely.
class InFlightHashes {
 public:
  InFlightHashes(os::Files& files, os::Threads& threads, os::Clock& clock);

  // Joins the job for `path`, or starts one, and waits for it at most `budget` (monotonic
  // clock; zero or negative means "do not wait"). Blocks only the calling thread.
  HashOutcome hash_with_deadline(const std::string& path, std::chrono::steady_clock::duration budget);

  // The same for a file the caller holds open without write or delete sharing (as
  // hold_executable opens it), not read yet. The digest is of that very file, read through the
  // handle, whatever its path names by now: the job keeps the handle open (sharing it with the
  // caller) until it ends. Callers whose handles are open on the same file (equal
  // os::FileIdentity) share one job; a caller whose file's identity cannot be read gets a job of
  // its own. Sharing is sound because the job's handle, open until the job has left the table,
  // keeps the file from being written or deleted, so it cannot be replaced by another file
  // under the same identity.
  HashOutcome hash_with_deadline(std::shared_ptr<os::ReadableFile> held, std::chrono::steady_clock::duration budget);

 private:
  struct Job;
  struct Table {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Job>, std::less<>> jobs;
    std::map<os::FileIdentity, std::shared_ptr<Job>> held_jobs;
  };

  // Joins the job under `key` in `Table::*jobs`, or starts one that runs `compute`; without a
  // key the job is started and shared with nobody.
  template <class Jobs>
  HashOutcome join_or_start(Jobs Table::*jobs, std::optional<typename Jobs::key_type> key,
                            std::function<os::Result<std::string>()> compute,
                            std::chrono::steady_clock::duration budget);

  static HashOutcome wait_for(Job& job, std::chrono::steady_clock::time_point deadline, os::Clock& clock);

  os::Files& files_;
  os::Threads& threads_;
  os::Clock& clock_;
  std::shared_ptr<Table> table_;
};

}  // namespace velaxis::launcher
