#pragma once

// An in-memory os::Processes for tests, with switchable failures.
//
// The model: process objects, each with a pid, a creation time, an image path, a running or
// exited state and an exit code, and a table from pid to the process that holds it now. Handles
// refer to the process object, not to the pid: after replace_pid() (the id reused by another
// process) old handles still see the old process, and open() finds the new one.
//
//   fakes::FakeProcesses procs;
//   auto pid = procs.add_process(0x01d9'0000'0000'0001, "C:\\core\\core.exe");  // running
//   procs.exit_process(pid, 0);                  // ends by itself
//   procs.never_exits(pid);                      // terminate is accepted, the process stays
//   procs.deny_open(pid, os::ProcessAccess::terminate);  // opens asking for terminate: 5
//   procs.fail(FakeProcesses::Op::image_path, pid, fakes::access_denied());
//   procs.fail_nth(FakeProcesses::Op::creation_time, 2, error);   // the 2nd call fails once
//   procs.replace_pid(pid, other_time, "C:\\other.exe");  // the id now names another process
//   procs.set_clock(&clock);    // a timed wait on a running process advances the FakeClock
//
// Rights follow Windows: terminate needs ProcessAccess::terminate, wait and try_wait need
// synchronize, the queries need query_limited; a missing right fails with access_denied().
// Terminating an exited process fails with access_denied() as on Windows (Wine says TRUE).
// open() of a pid that names no process fails with no_such_process(), which
// os::is_no_such_process() recognises.
//
// Waits never sleep. A wait with a time limit on a running process answers timeout at once
// (advancing the clock given to set_clock() by the limit, if any); a wait with kNoTimeLimit
// blocks until the process exits (exit_process() from another thread, or a terminate).
//
// Created processes (create_with_stderr_pipe) get the next free pid, creation times counting up
// from kFirstCreationTime, the application as image path, all rights, and a FakePipe on their
// standard error: the test writes into it and closes it, as the child would.
//
// Every member is safe to call from any thread. Failures injected with fail() stay until
// clear_failures(); those of fail_nth() fire once.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_clock.h"
#include "os/processes.h"

namespace velaxis::fakes {

class FakeFiles;

// The open of a pid that names no process: 87 (Windows), ESRCH natively.
os::OsError no_such_process();
// A system error that no rule of the logic singles out: 31 ERROR_GEN_FAILURE (Windows), EIO.
os::OsError general_failure();

// The standard-error pipe of a fake child. The test is the child: it writes and closes. Reads
// block until there are bytes or the write side is closed; then the bytes come out in order, at
// most `limit_reads` bytes per read, and 0 once closed and drained.
class FakePipe {
 public:
  void write(std::string_view bytes);
  void close_write();
  // Another process holds the write end as well (a child that inherited the core's stderr):
  // close_write(), which the child's exit calls, no longer ends the data.
  void hold_write_end();
  // Reads fail with `error` once the bytes written so far are drained (instead of blocking).
  void fail_reads(os::OsError error);
  // The next read fails with `error`, once, whatever is buffered.
  void fail_next_read(os::OsError error);
  void limit_reads(std::size_t max);

  // True once the read end has been destroyed (the service closed it).
  bool reader_closed() const;
  // Blocks until the read end has been destroyed.
  void wait_reader_closed(std::source_location where = std::source_location::current()) const;

  // Reads with a time limit (read_for) wait like the others, and also until the test lets the
  // time pass: expire_timed_reads() makes the one waiting now (or the next) return nothing, as
  // if its time limit had come. The fake's time does not pass by itself.
  void expire_timed_reads();
  // Blocks until `n` reads with a time limit have begun waiting (counted in total).
  void wait_for_timed_reads(std::size_t n, std::source_location where = std::source_location::current()) const;

  // Used by the fake's read end.
  os::Result<std::size_t> read(std::span<std::byte> buf);
  os::Result<std::optional<std::size_t>> read_for(std::span<std::byte> buf, std::chrono::milliseconds timeout);
  void mark_reader_closed();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string buffer_;
  bool write_closed_ = false;
  bool held_elsewhere_ = false;
  bool reader_closed_ = false;
  std::optional<os::OsError> read_error_;
  std::optional<os::OsError> next_read_error_;
  std::size_t limit_ = 0;  // 0: no limit
  std::size_t timed_reads_ = 0;
  std::size_t expiries_ = 0;  // expire_timed_reads() calls not yet taken by a timed read
};

class FakeProcesses final : public os::Processes {
 public:
  enum class Op { create, open, process_id, creation_time, image_path, image_identity, user, terminate, wait, try_wait, exit_code };

  // Creation time of the first process that create_with_stderr_pipe makes; each next one is one
  // higher.
  static constexpr std::uint64_t kFirstCreationTime = 133'000'000'000'000'000ULL;
  // The account every process runs as until set_user() says otherwise.
  static constexpr std::string_view kDefaultUser = "S-1-5-21-1-2-3-1001";

  // What create_with_stderr_pipe was asked.
  struct Creation {
    std::string application;
    std::string command_line;
    std::uint32_t pid = 0;
  };

  FakeProcesses();
  ~FakeProcesses() override;

  // --- the os::Processes interface
  os::Result<os::CreatedProcess> create_with_stderr_pipe(const std::string& application,
                                                         const std::string& command_line) override;
  os::Result<os::ProcessHandle> open(std::uint32_t pid, os::ProcessAccess access) override;
  os::Result<std::uint32_t> process_id(const os::ProcessHandle& process) override;
  os::Result<std::uint64_t> creation_time(const os::ProcessHandle& process) override;
  os::Result<std::string> image_path(const os::ProcessHandle& process) override;
  os::Result<os::FileIdentity> image_identity(const os::ProcessHandle& process) override;
  os::Result<std::string> user(const os::ProcessHandle& process) override;
  os::Result<void> terminate(const os::ProcessHandle& process, std::uint32_t exit_code) override;
  os::Result<os::WaitOutcome> wait(const os::ProcessHandle& process, std::chrono::milliseconds timeout) override;
  os::Result<std::optional<std::uint32_t>> try_wait(const os::ProcessHandle& process) override;
  os::Result<std::uint32_t> exit_code(const os::ProcessHandle& process) override;

  // --- processes
  // A running process with the next free pid (pids are multiples of 4, as on Windows).
  std::uint32_t add_process(std::uint64_t creation_time, std::string image_path);
  // The pid now belongs to a new running process; handles to the old one keep seeing it.
  void replace_pid(std::uint32_t pid, std::uint64_t creation_time, std::string image_path);
  // The process ends by itself with `code`; waiters wake. Its pid stays openable (as on Windows
  // while handles or the ~0.5 s grace last) until forget_pid().
  void exit_process(std::uint32_t pid, std::uint32_t code);
  // The pid no longer names any process: open() fails with no_such_process().
  void forget_pid(std::uint32_t pid);
  // Terminations of this process are accepted but it keeps running.
  void never_exits(std::uint32_t pid);
  // The process holding `pid` runs as `user`.
  void set_user(std::uint32_t pid, std::string user);
  // Opens of `pid` that ask for any of `rights` fail with access_denied().
  void deny_open(std::uint32_t pid, os::ProcessAccess rights);

  bool is_running(std::uint32_t pid) const;
  // How many times terminate() was accepted for the process that holds `pid`.
  std::size_t terminations(std::uint32_t pid) const;

  // --- created processes
  std::vector<Creation> creations() const;
  // The stderr pipe of a created process.
  std::shared_ptr<FakePipe> stderr_pipe(std::uint32_t pid) const;

  // --- handles
  // Process and thread handles that are open right now (made by this fake, not yet destroyed).
  std::size_t open_handles() const;

  // --- failures
  // Every call of `op` on the process holding `pid` fails with `error` (for open and create: the
  // pid asked for; create ignores the pid: use any).
  void fail(Op op, std::uint32_t pid, os::OsError error);
  // Every call of `op` whatever the process.
  void fail_all(Op op, os::OsError error);
  // The `n`-th call of `op` (1-based, counted over all processes since the fake was made) fails
  // once.
  void fail_nth(Op op, std::size_t n, os::OsError error);
  // The `n`-th call of `op` on the process holding `pid` from now on (1-based) fails once: a
  // failure tied to that process's own calls, whatever else is called meanwhile.
  void fail_nth_for(Op op, std::uint32_t pid, std::size_t n, os::OsError error);
  // Every call of `op` on the processes created from now on fails with `error`.
  void fail_for_created(Op op, os::OsError error);
  void clear_failures();
  std::size_t calls(Op op) const;

  // Processes made from now on run the file `files` has at their image path then, and go on
  // running it (image_identity) whatever the path names later. Without files, or without a file
  // at the path, image_identity fails as where the platform cannot tell.
  void set_files(const FakeFiles* files);

  // Timed waits on running processes advance `clock` by their limit (nullptr: leave time alone).
  void set_clock(FakeClock* clock);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velaxis::fakes
