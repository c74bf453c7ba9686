#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "os/error.h"
#include "os/files.h"

namespace velaxis::os {

// Rights asked for when a process is opened by id (Windows: SYNCHRONIZE,
// PROCESS_QUERY_LIMITED_INFORMATION, PROCESS_TERMINATE). Bits combine with |.
enum class ProcessAccess : std::uint8_t { none = 0, synchronize = 1, query_limited = 2, terminate = 4 };
constexpr ProcessAccess operator|(ProcessAccess a, ProcessAccess b) {
  return static_cast<ProcessAccess>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool has(ProcessAccess set, ProcessAccess bit) {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(bit)) != 0;
}

// An open process: move-only, closes on destruction and never stops the process. What it holds
// is the business of the Processes implementation that made it; hand it back only to that one.
class ProcessHandle {
 public:
  // Each implementation derives its own state from this.
  struct State {
    virtual ~State() = default;
  };

  ProcessHandle() noexcept = default;
  ProcessHandle(std::unique_ptr<State> state, ProcessAccess access) noexcept
      : state_(std::move(state)), access_(access) {}

  bool valid() const noexcept { return state_ != nullptr; }
  explicit operator bool() const noexcept { return valid(); }
  // The rights the handle was opened with (everything for a process this service created).
  ProcessAccess access() const noexcept { return access_; }
  State* state() const noexcept { return state_.get(); }
  void reset() noexcept { state_.reset(); }

 private:
  std::unique_ptr<State> state_;
  ProcessAccess access_ = ProcessAccess::none;
};

// The first thread of a created process. Only ever closed (on destruction).
class ThreadHandle {
 public:
  struct State {
    virtual ~State() = default;
  };

  ThreadHandle() noexcept = default;
  explicit ThreadHandle(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
  bool valid() const noexcept { return state_ != nullptr; }
  void reset() noexcept { state_.reset(); }

 private:
  std::unique_ptr<State> state_;
};

// The wait that has no time limit (WaitForSingleObject with INFINITE).
inline constexpr std::chrono::milliseconds kNoTimeLimit = std::chrono::milliseconds::max();

// The read end of an anonymous pipe. Closing it (destruction) makes the writer's later writes
// fail instead of blocking.
class PipeReadEnd {
 public:
  virtual ~PipeReadEnd() = default;
  // Blocks until at least one byte is there or the pipe ends. Returns the count read, 0 at end
  // of data: every write end closed (Windows' ERROR_BROKEN_PIPE is end of data, not an error).
  // A read that was merely interrupted fails with an error for which is_interrupted() is true.
  virtual Result<std::size_t> read(std::span<std::byte> buf) = 0;
  // The same, but gives up once `timeout` has passed with nothing there: nullopt then, and
  // nothing was read. kNoTimeLimit waits as read() does.
  virtual Result<std::optional<std::size_t>> read_for(std::span<std::byte> buf, std::chrono::milliseconds timeout) = 0;
};

enum class WaitOutcome { exited, timeout };

// A process made by create_with_stderr_pipe.
struct CreatedProcess {
  ProcessHandle process;  // all access
  ThreadHandle main_thread;
  std::unique_ptr<PipeReadEnd> stderr_read;  // never null on success
};

// The exit code GetExitCodeProcess gives while the process runs (STILL_ACTIVE). A process may
// also exit with it.
inline constexpr std::uint32_t kStillActive = 259;

// Processes as the logic sees them. Texts are UTF-8; Win32 adapters convert to UTF-16.
class Processes {
 public:
  virtual ~Processes() = default;

  // Starts `application` (lpApplicationName: the file that runs, never searched for) with
  // `command_line` as its whole command line, written by the Windows quoting rules; the POSIX
  // adapter splits it by the same rules into argv. Standard input and output are inherited;
  // standard error is the write end of a new anonymous pipe, which is the only handle the child
  // inherits. The parent's copy of the write end is closed before this returns, so the read end
  // sees end of data once the child (and whatever inherited from it) has closed it. The
  // environment, the working directory and the account are the caller's; no creation flags of
  // the caller's choosing. On Windows the process gets the image-load mitigation policies (DLLs
  // from the system folder first, none from a network share or with a low integrity label); a
  // system that refuses them fails the creation. Returns as soon as the process exists.
  virtual Result<CreatedProcess> create_with_stderr_pipe(const std::string& application,
                                                         const std::string& command_line) = 0;

  // OpenProcess without handle inheritance. A process that does not exist (any more) fails with
  // an error for which is_no_such_process() is true.
  virtual Result<ProcessHandle> open(std::uint32_t pid, ProcessAccess access) = 0;

  // GetProcessId.
  virtual Result<std::uint32_t> process_id(const ProcessHandle& process) = 0;
  // The creation FILETIME (100-ns units since 1601-01-01 UTC) as one unsigned 64-bit number.
  virtual Result<std::uint64_t> creation_time(const ProcessHandle& process) = 0;
  // The executable's full path in Win32 form (QueryFullProcessImageNameW, flags 0, a buffer of
  // 32768 UTF-16 units). A path that is not valid UTF-16 is an error.
  virtual Result<std::string> image_path(const ProcessHandle& process) = 0;
  // Which file the process runs: the identity of the file its executable image was mapped from,
  // whatever that file is called now (Windows: the mapped file name of its main module, which the
  // system renames with the file, opened for its volume and file id; natively /proc/<pid>/exe).
  // The image path names the file the process was started from, and that name may since have
  // been given to another file. An error where the platform cannot tell.
  virtual Result<FileIdentity> image_identity(const ProcessHandle& process) = 0;
  // The account the process runs as: the user SID of its token in string form ("S-1-5-21-...";
  // OpenProcessToken with TOKEN_QUERY, which the limited-query right allows); natively "uid:"
  // and the real user id. Two processes run as the same user when these texts are equal.
  virtual Result<std::string> user(const ProcessHandle& process) = 0;

  // TerminateProcess: asks for the end; does not wait.
  virtual Result<void> terminate(const ProcessHandle& process, std::uint32_t exit_code) = 0;
  // Waits until the process has exited or `timeout` has passed (whole milliseconds; kNoTimeLimit
  // waits for ever).
  virtual Result<WaitOutcome> wait(const ProcessHandle& process, std::chrono::milliseconds timeout) = 0;
  // The non-waiting exit test: the exit code when the process has exited, nullopt while it runs
  // (WaitForSingleObject with timeout 0, then GetExitCodeProcess when signalled).
  virtual Result<std::optional<std::uint32_t>> try_wait(const ProcessHandle& process) = 0;
  // GetExitCodeProcess as it is (kStillActive while the process runs).
  virtual Result<std::uint32_t> exit_code(const ProcessHandle& process) = 0;
};

// The platform's real processes.
Processes& system_processes();

// The open of a process id that names no process: ERROR_INVALID_PARAMETER (87) on Windows, ESRCH
// natively.
bool is_no_such_process(const OsError& error) noexcept;
// ERROR_ACCESS_DENIED (5) on Windows; EPERM or EACCES natively.
bool is_access_denied(const OsError& error) noexcept;

}  // namespace velaxis::os
