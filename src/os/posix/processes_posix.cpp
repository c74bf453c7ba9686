// Native processes, so that the launcher and the slot run with real processes under the
// sanitizers and in benchmarks. A pidfd stands for the Windows process handle: it keeps naming
// the same process after its pid is reused. Where Linux differs from Windows, the adapter answers
// as the port (and so Windows) does; each place says so.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/clock.h"
#include "os/command_line_split.h"
#include "os/posix/fd.h"
#include "os/processes.h"

extern char** environ;

namespace velaxis::os {
namespace {

using posix::UniqueFd;

// glibc 2.36 declares pidfd_open and pidfd_send_signal in <sys/pidfd.h> without C linkage for
// C++, so the system calls are made directly.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_send_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

OsError errno_error(int code) { return os_error_from_code(static_cast<std::uint32_t>(code)); }

// A file of /proc read whole (a few KiB at most).
Result<std::string> read_small_file(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::unexpected(errno_error(ESRCH));
  std::string text;
  char buf[4096];
  for (;;) {
    const auto n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error(errno));
    }
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

// Creation time from /proc/<pid>/stat: field 22 is the start in clock ticks since boot, and
// /proc/stat's btime the boot in seconds since 1970. Both are fixed for the process's life, so
// the value is the same at every reading, as the Windows creation time is.
// N.B. Plain reads into a buffer and from_chars, no streams: every liveness check reads it, and
// with streams (their locale and allocations) this reading was the largest share of the work
// of a server answering many requests at once.
Result<std::uint64_t> read_creation_time(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
  if (!file) return std::unexpected(errno_error(ESRCH));
  // The line is a few hundred bytes: the command name is at most 64, each number at most 20 digits.
  std::array<char, 2048> buffer;
  std::size_t used = 0;
  while (used < buffer.size()) {
    const ssize_t n = ::read(file.get(), buffer.data() + used, buffer.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_error(EIO));
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  const std::string_view stat(buffer.data(), used);
  // The command name (field 2) is in parentheses and may hold blanks or parentheses itself.
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos || close + 2 > stat.size()) return std::unexpected(errno_error(EIO));
  std::string_view rest = stat.substr(close + 2);
  // Fields 3 to 21 are skipped; field 22 is read.
  for (int i = 3; i < 22; ++i) {
    const auto blank = rest.find(' ');
    if (blank == std::string_view::npos) return std::unexpected(errno_error(EIO));
    rest.remove_prefix(blank + 1);
  }
  unsigned long long start_ticks = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), start_ticks);
  if (error != std::errc{} || end == rest.data()) return std::unexpected(errno_error(EIO));

  static const std::uint64_t boot_seconds = [] {
    std::ifstream in("/proc/stat");
    std::string key;
    std::uint64_t value = 0;
    while (in >> key) {
      if (key == "btime" && in >> value) return value;
    }
    return std::uint64_t{0};
  }();
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  const std::uint64_t filetime = static_cast<std::uint64_t>(kUnixEpochFiletime) + boot_seconds * 10'000'000ULL +
                                 start_ticks * (10'000'000ULL / static_cast<std::uint64_t>(ticks_per_second));
  return filetime;
}

// poll on a pidfd: readable once the process has exited (zombie or reaped).
Result<bool> has_exited_within(int pidfd, int timeout_ms) {
  pollfd p{.fd = pidfd, .events = POLLIN, .revents = 0};
  int r = ::poll(&p, 1, timeout_ms);
  if (r < 0) return std::unexpected(last_os_error());
  return r > 0;
}

// What a handle knows of its process. The exit status is learned once: by reaping a child this
// adapter created, or by peeking at (not reaping) any other child of ours.
struct PosixProcessState final : ProcessHandle::State {
  pid_t pid = 0;
  UniqueFd pidfd;
  bool own_child = false;  // created here: this handle reaps it
  std::optional<std::uint64_t> creation_time;
  std::optional<OsError> creation_time_error;

  std::mutex mutex;  // guards what follows
  std::optional<std::uint32_t> exit_code;
  std::optional<std::uint32_t> terminated_with;

  ~PosixProcessState() override {
    // A child released while it runs is left running, as on Windows; one that already ended is
    // reaped now, so it does not stay a zombie.
    if (own_child && !exit_code) {
      siginfo_t info{};
      ::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED | WNOHANG);
    }
  }

  // Called once poll has said the process exited.
  Result<std::uint32_t> learn_exit_code() {
    std::lock_guard lock(mutex);
    if (exit_code) return *exit_code;
    siginfo_t info{};
    int options = WEXITED | WNOHANG | (own_child ? 0 : WNOWAIT);
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, options) != 0) {
      // Not a child of ours: Linux tells its exit status to the parent only.
      return std::unexpected(last_os_error());
    }
    if (info.si_code == CLD_EXITED) {
      exit_code = static_cast<std::uint32_t>(info.si_status);
    } else {
      // Killed by a signal: the code given to terminate(), as TerminateProcess sets it, or
      // 128 + the signal as shells report it.
      exit_code = terminated_with ? *terminated_with : 128u + static_cast<std::uint32_t>(info.si_status);
    }
    return *exit_code;
  }
};

struct PosixThreadState final : ThreadHandle::State {};

class PosixPipeReadEnd final : public PipeReadEnd {
 public:
  explicit PosixPipeReadEnd(UniqueFd fd) : fd_(std::move(fd)) {}
  Result<std::size_t> read(std::span<std::byte> buf) override {
    ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
    if (n < 0) return std::unexpected(last_os_error());
    return static_cast<std::size_t>(n);
  }
  Result<std::optional<std::size_t>> read_for(std::span<std::byte> buf, std::chrono::milliseconds timeout) override {
    if (timeout != kNoTimeLimit) {
      pollfd p{fd_.get(), POLLIN, 0};
      const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX);
      const int ready = ::poll(&p, 1, static_cast<int>(ms));
      if (ready < 0) return std::unexpected(last_os_error());
      if (ready == 0) return std::nullopt;
      // POLLHUP (every writer gone) or POLLIN: the read below does not block.
    }
    auto got = read(buf);
    if (!got) return std::unexpected(got.error());
    return *got;
  }

 private:
  UniqueFd fd_;
};

PosixProcessState& state_of(const ProcessHandle& handle) { return *static_cast<PosixProcessState*>(handle.state()); }

constexpr ProcessAccess kAllAccess = ProcessAccess::synchronize | ProcessAccess::query_limited | ProcessAccess::terminate;

// The port's rights, checked as Windows would check them on the handle.
Result<void> require(const ProcessHandle& handle, ProcessAccess right) {
  if (!has(handle.access(), right)) return std::unexpected(errno_error(EACCES));
  return {};
}

class PosixProcesses final : public Processes {
 public:
  Result<CreatedProcess> create_with_stderr_pipe(const std::string& application,
                                                 const std::string& command_line) override {
    if (application.find('\0') != std::string::npos || command_line.find('\0') != std::string::npos) {
      return std::unexpected(errno_error(EINVAL));
    }
    std::vector<std::string> args = split_command_line(command_line);
    if (args.empty()) return std::unexpected(errno_error(EINVAL));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_os_error());
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);

    // The child gets the write end as fd 2 (dup2 clears close-on-exec on the copy) and nothing
    // else beyond 0 and 1: every descriptor from 3 up is closed, whatever its flags.
    posix_spawn_file_actions_t actions;
    if (int e = ::posix_spawn_file_actions_init(&actions); e != 0) return std::unexpected(errno_error(e));
    struct ActionsGuard {
      posix_spawn_file_actions_t* a;
      ~ActionsGuard() { ::posix_spawn_file_actions_destroy(a); }
    } guard{&actions};
    if (int e = ::posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDERR_FILENO); e != 0) {
      return std::unexpected(errno_error(e));
    }
    if (int e = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3); e != 0) {
      return std::unexpected(errno_error(e));
    }

    pid_t pid = 0;
    // posix_spawn, not posix_spawnp: the file that runs is the one named, never searched for.
    if (int e = ::posix_spawn(&pid, application.c_str(), &actions, nullptr, argv.data(), environ); e != 0) {
      return std::unexpected(errno_error(e));
    }
    write_end.reset();

    auto state = std::make_unique<PosixProcessState>();
    state->pid = pid;
    state->own_child = true;
    state->pidfd.reset(pidfd_open(pid));
    if (!state->pidfd) {
      // Nobody but this process reaps its children, so the pid still names the child; without a
      // pidfd it cannot be handled, so it is ended and reaped here rather than left behind.
      OsError error = last_os_error();
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return std::unexpected(error);
    }
    // The child is ours and not reaped, so its /proc entry is its own until we wait for it.
    if (auto t = read_creation_time(pid)) state->creation_time = *t;
    else state->creation_time_error = t.error();

    CreatedProcess created;
    created.process = ProcessHandle(std::move(state), kAllAccess);
    created.main_thread = ThreadHandle(std::make_unique<PosixThreadState>());
    created.stderr_read = std::make_unique<PosixPipeReadEnd>(std::move(read_end));
    return created;
  }

  Result<ProcessHandle> open(std::uint32_t pid, ProcessAccess access) override {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return std::unexpected(errno_error(ESRCH));
    auto state = std::make_unique<PosixProcessState>();
    state->pid = static_cast<pid_t>(pid);
    state->pidfd.reset(pidfd_open(static_cast<pid_t>(pid)));
    if (!state->pidfd) return std::unexpected(last_os_error());
    // OpenProcess refuses the terminate right up front when the caller may not end the process;
    // signal 0 asks the same question.
    if (has(access, ProcessAccess::terminate) &&
        pidfd_send_signal(state->pidfd.get(), 0) != 0 && errno == EPERM) {
      return std::unexpected(last_os_error());
    }
    // Read now, while the pidfd pins down which process the pid meant; a reuse of the pid later
    // cannot change the answer.
    if (auto t = read_creation_time(state->pid)) state->creation_time = *t;
    else state->creation_time_error = t.error();
    return ProcessHandle(std::move(state), access);
  }

  Result<std::uint32_t> process_id(const ProcessHandle& process) override {
    return static_cast<std::uint32_t>(state_of(process).pid);
  }

  Result<std::uint64_t> creation_time(const ProcessHandle& process) override {
    if (auto r = require(process, ProcessAccess::query_limited); !r) return std::unexpected(r.error());
    auto& s = state_of(process);
    if (s.creation_time) return *s.creation_time;
    return std::unexpected(*s.creation_time_error);
  }

  Result<std::string> image_path(const ProcessHandle& process) override {
    if (auto r = require(process, ProcessAccess::query_limited); !r) return std::unexpected(r.error());
    auto& s = state_of(process);
    std::string link = "/proc/" + std::to_string(s.pid) + "/exe";
    std::string buf(256, '\0');
    for (;;) {
      ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
      if (n < 0) return std::unexpected(last_os_error());
      if (static_cast<std::size_t>(n) < buf.size()) {
        buf.resize(static_cast<std::size_t>(n));
        break;
      }
      buf.resize(buf.size() * 2);
    }
    // Once the process has exited its pid may name another one: the link read may be that one's.
    auto exited = has_exited_within(s.pidfd.get(), 0);
    if (!exited) return std::unexpected(exited.error());
    if (*exited) return std::unexpected(errno_error(ESRCH));
    return buf;
  }

  Result<FileIdentity> image_identity(const ProcessHandle& process) override {
    if (auto r = require(process, ProcessAccess::query_limited); !r) return std::unexpected(r.error());
    auto& s = state_of(process);
    // The link leads to the mapped file itself, even once it is renamed or deleted.
    struct stat st{};
    if (::stat(("/proc/" + std::to_string(s.pid) + "/exe").c_str(), &st) != 0) return std::unexpected(last_os_error());
    auto exited = has_exited_within(s.pidfd.get(), 0);
    if (!exited) return std::unexpected(exited.error());
    if (*exited) return std::unexpected(errno_error(ESRCH));
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino)};
  }

  Result<std::string> user(const ProcessHandle& process) override {
    if (auto r = require(process, ProcessAccess::query_limited); !r) return std::unexpected(r.error());
    auto& s = state_of(process);
    // The owner of /proc/<pid> is the process's effective user; the real one is on its Uid line.
    auto status = read_small_file("/proc/" + std::to_string(s.pid) + "/status");
    if (!status) return std::unexpected(status.error());
    const auto at = status->find("\nUid:");
    if (at == std::string::npos) return std::unexpected(errno_error(EINVAL));
    std::size_t from = status->find_first_of("0123456789", at);
    const auto to = status->find_first_not_of("0123456789", from);
    if (from == std::string::npos) return std::unexpected(errno_error(EINVAL));
    auto uid = "uid:" + status->substr(from, to - from);
    // As for the image path: after an exit the pid may name another process.
    auto exited = has_exited_within(s.pidfd.get(), 0);
    if (!exited) return std::unexpected(exited.error());
    if (*exited) return std::unexpected(errno_error(ESRCH));
    return uid;
  }

  Result<void> terminate(const ProcessHandle& process, std::uint32_t exit_code) override {
    if (auto r = require(process, ProcessAccess::terminate); !r) return std::unexpected(r.error());
    auto& s = state_of(process);
    {
      std::lock_guard lock(s.mutex);
      if (!s.exit_code) s.terminated_with = exit_code;
    }
    if (pidfd_send_signal(s.pidfd.get(), SIGKILL) != 0) {
      // Windows refuses to terminate a process that has already exited with access denied;
      // Linux says ESRCH. Answer as the port does.
      if (errno == ESRCH) return std::unexpected(errno_error(EACCES));
      return std::unexpected(last_os_error());
    }
    return {};
  }

  Result<WaitOutcome> wait(const ProcessHandle& process, std::chrono::milliseconds timeout) override {
    if (auto r = require(process, ProcessAccess::synchronize); !r) return std::unexpected(r.error());
    auto& s = state_of(process);
    const bool forever = timeout == kNoTimeLimit;
    const auto deadline = std::chrono::steady_clock::now() + (forever ? std::chrono::milliseconds(0) : timeout);
    for (;;) {
      int wait_ms = -1;
      if (!forever) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
      }
      auto exited = has_exited_within(s.pidfd.get(), wait_ms);
      if (!exited && is_interrupted(exited.error())) continue;
      if (!exited) return std::unexpected(exited.error());
      if (*exited) {
        if (s.own_child) (void)s.learn_exit_code();  // reap it now: no zombie
        return WaitOutcome::exited;
      }
      if (!forever && std::chrono::steady_clock::now() >= deadline) return WaitOutcome::timeout;
    }
  }

  Result<std::optional<std::uint32_t>> try_wait(const ProcessHandle& process) override {
    if (auto r = require(process, ProcessAccess::synchronize); !r) return std::unexpected(r.error());
    auto& s = state_of(process);
    auto exited = has_exited_within(s.pidfd.get(), 0);
    if (!exited) return std::unexpected(exited.error());
    if (!*exited) return std::optional<std::uint32_t>{};
    auto code = s.learn_exit_code();
    if (!code) return std::unexpected(code.error());
    return std::optional<std::uint32_t>{*code};
  }

  Result<std::uint32_t> exit_code(const ProcessHandle& process) override {
    if (auto r = require(process, ProcessAccess::query_limited); !r) return std::unexpected(r.error());
    auto& s = state_of(process);
    auto exited = has_exited_within(s.pidfd.get(), 0);
    if (!exited) return std::unexpected(exited.error());
    if (!*exited) return kStillActive;  // as GetExitCodeProcess answers
    return s.learn_exit_code();
  }
};

}  // namespace

Processes& system_processes() {
  // Never destroyed: detached threads (stderr mirrors, abandoned hashes) may still use it while
  // the process runs its static destructors.
  static auto* const processes = new PosixProcesses;
  return *processes;
}

bool is_no_such_process(const OsError& error) noexcept { return error.code == ESRCH; }
bool is_access_denied(const OsError& error) noexcept { return error.code == EACCES || error.code == EPERM; }

}  // namespace velaxis::os
