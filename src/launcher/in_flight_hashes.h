#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "launcher/held_executable.h"
#include "os/clock.h"
#include "os/files.h"
#include "os/threads.h"
#include "sync/one_shot.h"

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

// A hash of a held file, with the hold: present exactly when the outcome is a digest. Every
// caller that shared the job shares the one hold (and so the one handle that was hashed).
struct HeldHash {
  HashOutcome outcome;
  std::shared_ptr<const HeldExecutable> held;
};

// The holds and hashes of files that requests name, being made right now. A job holds the file
// (hold_executable: the path check, the open, the size bound, the folders) and hashes it
// through that handle, all on its own "w4b-hash" thread, so that an open or a read that stalls
// (an oplock, a slow volume) costs the caller no more than its budget. Callers naming the same
// path text (compared byte for byte) while a job runs share it, its digest and its hold; two
// texts that name the same file are two jobs, and no job is ever shared by callers of two
// different handles. A finished job leaves nothing behind: results are not cached.
//
// A job lives as long as somebody waits for it: when the last of its callers has given up, it
// leaves the table at once (a later caller starts afresh instead of waiting on it), stops
// reading at the next chunk and lets its hold go. An open that never returns leaves its thread
// behind, holding nothing that another request waits for.
//
// The composition root makes one for the process. `files` and `threads` must outlive every job
// (the real ones live until the process ends; tests join their FakeThreads first). The table's
// own state is shared with its jobs, so a job that is still running when the table is
// destroyed finishes safely.
class InFlightHashes {
 public:
  InFlightHashes(os::Files& files, os::Threads& threads, os::Clock& clock);

  // Joins the job for `path`, or starts one, and waits for it at most `budget` (the clock's
  // monotonic time; zero or negative means "do not wait"). Blocks only the calling thread. On a digest
  // the caller shares the hold, which ends when the last sharer lets it go.
  // Once `cancel` (when given) is set the wait ends as at its deadline, within kCancelPoll.
  HeldHash hold_and_hash(const std::string& path, std::chrono::steady_clock::duration budget,
                         const sync::OneShot<>* cancel = nullptr);

  // How often a wait that can be cancelled looks at its cancel notice.
  static constexpr std::chrono::milliseconds kCancelPoll{50};

  // The same without keeping the hold: for a file that is only identified, never started.
  HashOutcome hash_with_deadline(const std::string& path, std::chrono::steady_clock::duration budget) {
    return hold_and_hash(path, budget).outcome;
  }

 private:
  struct Job;
  struct Table {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Job>, std::less<>> jobs;
  };

  // The wait of one caller; at its end the caller is no longer counted as waiting.
  HeldHash wait_for(const std::string& path, const std::shared_ptr<Job>& job,
                    std::chrono::steady_clock::time_point deadline, const sync::OneShot<>* cancel);
  // A caller stops waiting; the last one to go ends the job (see above).
  void leave(const std::string& path, const std::shared_ptr<Job>& job);

  os::Files& files_;
  os::Threads& threads_;
  os::Clock& clock_;
  std::shared_ptr<Table> table_;
};

}  // namespace velaxis::launcher
