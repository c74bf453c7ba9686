/*
 * Processes here are records in a table by pid, with a byte buffer as the stderr pipe. Creating or
 * opening one yields a handle that shares the record, so it stays usable after the pid is
 * forgotten or given to another process. A call through a handle is counted, meets its injected
 * failure, and then has its access rights checked where they matter. The test plays the other side
 * by writing to pipes and ending processes. State's mutex may be held while a pipe's own mutex is
 * taken, not the reverse.
 */
#include "fakes/fake_processes.h"

#include <cerrno>
#include <cstring>

#include "fakes/fake_files.h"
#include "fakes/system_error.h"
#include "support/bounded_wait.h"

namespace velaxis::fakes {
namespace {

struct FakeProcess {
  std::uint32_t pid = 0;
  std::uint64_t creation_time = 0;
  std::string image_path;
  std::optional<os::FileIdentity> image;  // the file it runs
  std::string user{FakeProcesses::kDefaultUser};
  bool running = true;
  bool never_exits = false;
  std::uint32_t exit_code = os::kStillActive;
  std::size_t terminations = 0;
  os::ProcessAccess denied = os::ProcessAccess::none;
  // Null for processes made by add_process or replace_pid; only create_with_stderr_pipe sets it.
  std::shared_ptr<FakePipe> pipe;
};

}  // namespace

os::OsError no_such_process() { return platform_error(87, ESRCH); }
os::OsError general_failure() { return platform_error(31, EIO); }

// --- FakePipe

void FakePipe::write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  buffer_.append(bytes);
  changed_.notify_all();
}

// With the write end held elsewhere, the exit of the process brings no end of stream, and a reader
// that has emptied the buffer goes on waiting. hold_write_end has to come first, as it does not
// undo a close.
void FakePipe::close_write() {
  std::lock_guard lock(mutex_);
  if (held_elsewhere_) return;
  write_closed_ = true;
  changed_.notify_all();
}

void FakePipe::hold_write_end() {
  std::lock_guard lock(mutex_);
  held_elsewhere_ = true;
}

// Lasting, unlike fail_next_read, but bytes in the buffer are still read first.
void FakePipe::fail_reads(os::OsError error) {
  std::lock_guard lock(mutex_);
  read_error_ = std::move(error);
  changed_.notify_all();
}

void FakePipe::fail_next_read(os::OsError error) {
  std::lock_guard lock(mutex_);
  next_read_error_ = std::move(error);
}

// 0 means no limit. With 10 bytes buffered and a limit of 3, reads into a larger buffer give 3, 3,
// 3 and 1.
void FakePipe::limit_reads(std::size_t max) {
  std::lock_guard lock(mutex_);
  limit_ = max;
}

bool FakePipe::reader_closed() const {
  std::lock_guard lock(mutex_);
  return reader_closed_;
}

void FakePipe::wait_reader_closed(std::source_location where) const {
  std::unique_lock lock(mutex_);
  test::wait_until(changed_, lock, [&] { return reader_closed_; }, "the pipe's reader to close", where);
}

os::Result<std::size_t> FakePipe::read(std::span<std::byte> buf) {
  std::unique_lock lock(mutex_);
  if (next_read_error_) {
    auto error = std::move(*next_read_error_);
    next_read_error_.reset();
    return std::unexpected(std::move(error));
  }
  changed_.wait(lock, [&] { return !buffer_.empty() || write_closed_ || read_error_; });
  // Empty after the wait means that no bytes are left to deliver: an error wins over a closed
  // write end, and the close alone gives 0, the end of the stream.
  if (buffer_.empty()) {
    if (read_error_) return std::unexpected(*read_error_);
    return 0;
  }
  std::size_t n = std::min(buf.size(), buffer_.size());
  if (limit_ != 0) n = std::min(n, limit_);
  std::memcpy(buf.data(), buffer_.data(), n);
  buffer_.erase(0, n);
  return n;
}

// Each call ends one timed read. If none is waiting, the expiry is kept and the next timed read
// that finds nothing else takes it.
void FakePipe::expire_timed_reads() {
  std::lock_guard lock(mutex_);
  ++expiries_;
  changed_.notify_all();
}

void FakePipe::wait_for_timed_reads(std::size_t n, std::source_location where) const {
  std::unique_lock lock(mutex_);
  test::wait_until(changed_, lock, [&] { return timed_reads_ >= n; }, std::to_string(n) + " timed read(s) of the pipe",
                   where);
}

os::Result<std::optional<std::size_t>> FakePipe::read_for(std::span<std::byte> buf, std::chrono::milliseconds timeout) {
  // The length of the timeout is not used: a timed read sleeps until the pipe changes or the test
  // expires it. Without a limit this is a plain read, not counted in timed_reads_.
  if (timeout != os::kNoTimeLimit) {
    // The lock's block ends before read is called, because read locks mutex_ itself.
    std::unique_lock lock(mutex_);
    ++timed_reads_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !buffer_.empty() || write_closed_ || read_error_ || next_read_error_ || expiries_ > 0; });
    // Data, an end or an error wins over an expiry, which then stays in expiries_ for a later
    // timed read.
    if (buffer_.empty() && !write_closed_ && !read_error_ && !next_read_error_) {
      --expiries_;
      return std::nullopt;
    }
  }
  auto got = read(buf);
  if (!got) return std::unexpected(got.error());
  return *got;
}

void FakePipe::mark_reader_closed() {
  std::lock_guard lock(mutex_);
  reader_closed_ = true;
  changed_.notify_all();
}

// --- FakeProcesses

struct FakeProcesses::State {
  mutable std::mutex mutex;
  std::condition_variable exited;
  std::map<std::uint32_t, std::shared_ptr<FakeProcess>> by_pid;
  std::uint32_t next_pid = 4;
  std::uint64_t next_creation = kFirstCreationTime;
  std::vector<Creation> creations;
  std::size_t open_handles = 0;
  std::map<std::pair<Op, std::uint32_t>, os::OsError> failures;
  std::map<Op, os::OsError> failures_all;
  std::map<std::pair<Op, std::size_t>, os::OsError> nth_failures;
  // For fail_nth_for: calls of op on pid still to pass before the one that fails.
  std::map<std::pair<Op, std::uint32_t>, std::pair<std::size_t, os::OsError>> nth_failures_of;
  std::map<Op, os::OsError> created_failures;
  std::map<Op, std::size_t> calls;
  FakeClock* clock = nullptr;
  const FakeFiles* files = nullptr;

  std::optional<os::FileIdentity> image_at(const std::string& path) const {
    return files ? files->identity_of(path) : std::nullopt;
  }

  // Pids rise in steps of 4, skipping those placed by replace_pid: with 8 taken that way, two
  // calls on a fresh state give 4 and 12. Forgotten pids are not issued again.
  std::uint32_t fresh_pid() {
    while (by_pid.contains(next_pid)) next_pid += 4;
    std::uint32_t pid = next_pid;
    next_pid += 4;
    return pid;
  }

  // Counts the call and gives the failure injected for it, if any.
  std::optional<os::OsError> injected(Op op, std::uint32_t pid) {
    // The caller holds the mutex. A call is counted even when it then fails, and the count is per
    // op across all pids.
    std::size_t n = ++calls[op];
    // Order of precedence: the nth call of op, the nth on this pid, then the lasting failures for
    // op and for the pid. The first two are removed as they fire; the others repeat until
    // clear_failures.
    if (auto it = nth_failures.find({op, n}); it != nth_failures.end()) {
      auto error = std::move(it->second);
      nth_failures.erase(it);
      return error;
    }
    // n = 3 lets two calls on pid pass (3 to 2, 2 to 1) and fails the third (1 to 0). n has to be
    // at least 1, as the decrement comes before the comparison.
    if (auto it = nth_failures_of.find({op, pid}); it != nth_failures_of.end() && --it->second.first == 0) {
      auto error = std::move(it->second.second);
      nth_failures_of.erase(it);
      return error;
    }
    if (auto it = failures_all.find(op); it != failures_all.end()) return it->second;
    if (auto it = failures.find({op, pid}); it != failures.end()) return it->second;
    return std::nullopt;
  }
};

namespace {

struct FakeHandleState final : os::ProcessHandle::State {
  FakeHandleState(std::shared_ptr<FakeProcesses::State> owner, std::shared_ptr<FakeProcess> process)
      : owner(std::move(owner)), process(std::move(process)) {}
  // Takes the state mutex, so a handle must not be destroyed while that mutex is held. owner keeps
  // State alive even when the FakeProcesses is gone.
  ~FakeHandleState() override {
    std::lock_guard lock(owner->mutex);
    --owner->open_handles;
  }
  std::shared_ptr<FakeProcesses::State> owner;
  std::shared_ptr<FakeProcess> process;
};

struct FakeThreadState final : os::ThreadHandle::State {
  explicit FakeThreadState(std::shared_ptr<FakeProcesses::State> owner) : owner(std::move(owner)) {}
  ~FakeThreadState() override {
    std::lock_guard lock(owner->mutex);
    --owner->open_handles;
  }
  std::shared_ptr<FakeProcesses::State> owner;
};

class FakePipeReadEnd final : public os::PipeReadEnd {
 public:
  explicit FakePipeReadEnd(std::shared_ptr<FakePipe> pipe) : pipe_(std::move(pipe)) {}
  ~FakePipeReadEnd() override { pipe_->mark_reader_closed(); }
  os::Result<std::size_t> read(std::span<std::byte> buf) override { return pipe_->read(buf); }
  os::Result<std::optional<std::size_t>> read_for(std::span<std::byte> buf, std::chrono::milliseconds timeout) override {
    return pipe_->read_for(buf, timeout);
  }

 private:
  std::shared_ptr<FakePipe> pipe_;
};

const std::shared_ptr<FakeProcess>& process_of(const os::ProcessHandle& handle) {
  return static_cast<FakeHandleState*>(handle.state())->process;
}

}  // namespace

FakeProcesses::FakeProcesses() : state_(std::make_shared<State>()) {}
FakeProcesses::~FakeProcesses() = default;

os::Result<os::CreatedProcess> FakeProcesses::create_with_stderr_pipe(const std::string& application,
                                                                      const std::string& command_line) {
  std::lock_guard lock(state_->mutex);
  // No pid exists yet, so a failure by pid is looked up under 0, which fresh_pid does not issue:
  // fail(Op::create, 0, error) hits it.
  if (auto e = state_->injected(Op::create, 0)) return std::unexpected(*e);
  auto p = std::make_shared<FakeProcess>();
  p->pid = state_->fresh_pid();
  p->creation_time = state_->next_creation++;
  p->image_path = application;
  // The identity is taken now and kept, so changing the file at that path later leaves this
  // process with the one it started from.
  p->image = state_->image_at(application);
  p->pipe = std::make_shared<FakePipe>();
  state_->by_pid[p->pid] = p;
  // A test cannot name the pid before the process exists; fail_for_created errors are therefore
  // copied here under the new pid and stay in force until clear_failures.
  for (const auto& [op, error] : state_->created_failures) state_->failures.insert_or_assign({op, p->pid}, error);
  state_->creations.push_back({application, command_line, p->pid});
  state_->open_handles += 2;
  constexpr auto kAll = os::ProcessAccess::synchronize | os::ProcessAccess::query_limited | os::ProcessAccess::terminate;
  os::CreatedProcess created;
  created.process = os::ProcessHandle(std::make_unique<FakeHandleState>(state_, p), kAll);
  created.main_thread = os::ThreadHandle(std::make_unique<FakeThreadState>(state_));
  created.stderr_read = std::make_unique<FakePipeReadEnd>(p->pipe);
  return created;
}

os::Result<os::ProcessHandle> FakeProcesses::open(std::uint32_t pid, os::ProcessAccess access) {
  std::lock_guard lock(state_->mutex);
  if (auto e = state_->injected(Op::open, pid)) return std::unexpected(*e);
  auto it = state_->by_pid.find(pid);
  if (it == state_->by_pid.end()) return std::unexpected(no_such_process());
  // One denied bit among those asked for is enough to refuse: with terminate denied, synchronize |
  // terminate fails while synchronize alone opens. Denial is checked only here, so handles already
  // open keep their rights.
  if ((static_cast<std::uint8_t>(it->second->denied) & static_cast<std::uint8_t>(access)) != 0) {
    return std::unexpected(access_denied());
  }
  ++state_->open_handles;
  return os::ProcessHandle(std::make_unique<FakeHandleState>(state_, it->second), access);
}

os::Result<std::uint32_t> FakeProcesses::process_id(const os::ProcessHandle& process) {
  std::lock_guard lock(state_->mutex);
  const auto& p = process_of(process);
  if (auto e = state_->injected(Op::process_id, p->pid)) return std::unexpected(*e);
  return p->pid;
}

os::Result<std::uint64_t> FakeProcesses::creation_time(const os::ProcessHandle& process) {
  std::lock_guard lock(state_->mutex);
  const auto& p = process_of(process);
  if (auto e = state_->injected(Op::creation_time, p->pid)) return std::unexpected(*e);
  if (!has(process.access(), os::ProcessAccess::query_limited)) return std::unexpected(access_denied());
  return p->creation_time;
}

os::Result<std::string> FakeProcesses::image_path(const os::ProcessHandle& process) {
  std::lock_guard lock(state_->mutex);
  const auto& p = process_of(process);
  if (auto e = state_->injected(Op::image_path, p->pid)) return std::unexpected(*e);
  if (!has(process.access(), os::ProcessAccess::query_limited)) return std::unexpected(access_denied());
  return p->image_path;
}

os::Result<os::FileIdentity> FakeProcesses::image_identity(const os::ProcessHandle& process) {
  std::lock_guard lock(state_->mutex);
  const auto& p = process_of(process);
  if (auto e = state_->injected(Op::image_identity, p->pid)) return std::unexpected(*e);
  if (!has(process.access(), os::ProcessAccess::query_limited)) return std::unexpected(access_denied());
  // Empty when no FakeFiles was set, or when it gave no identity for the path as the process was
  // added.
  if (!p->image) return std::unexpected(general_failure());
  return *p->image;
}

os::Result<std::string> FakeProcesses::user(const os::ProcessHandle& process) {
  std::lock_guard lock(state_->mutex);
  const auto& p = process_of(process);
  if (auto e = state_->injected(Op::user, p->pid)) return std::unexpected(*e);
  if (!has(process.access(), os::ProcessAccess::query_limited)) return std::unexpected(access_denied());
  return p->user;
}

os::Result<void> FakeProcesses::terminate(const os::ProcessHandle& process, std::uint32_t exit_code) {
  std::lock_guard lock(state_->mutex);
  const auto& p = process_of(process);
  if (auto e = state_->injected(Op::terminate, p->pid)) return std::unexpected(*e);
  if (!has(process.access(), os::ProcessAccess::terminate)) return std::unexpected(access_denied());
  if (!p->running) return std::unexpected(access_denied());
  ++p->terminations;
  // With never_exits the call reports success and is counted, yet the process goes on running.
  if (!p->never_exits) {
    p->running = false;
    p->exit_code = exit_code;
    if (p->pipe) p->pipe->close_write();
    state_->exited.notify_all();
  }
  return {};
}

os::Result<os::WaitOutcome> FakeProcesses::wait(const os::ProcessHandle& process, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  // A copy, where the other methods take a reference: the wait below releases the mutex, and p
  // keeps the record alive meanwhile.
  auto p = process_of(process);
  if (auto e = state_->injected(Op::wait, p->pid)) return std::unexpected(*e);
  if (!has(process.access(), os::ProcessAccess::synchronize)) return std::unexpected(access_denied());
  if (!p->running) return os::WaitOutcome::exited;
  // Really blocks, until terminate or exit_process on another thread ends the process.
  if (timeout == os::kNoTimeLimit) {
    state_->exited.wait(lock, [&] { return !p->running; });
    return os::WaitOutcome::exited;
  }
  // A limited wait on a running process does not sleep: for 500 ms it passes 500 ms to the fake
  // clock and gives timeout. The mutex stays held, so no exit can slip in between.
  if (state_->clock != nullptr) state_->clock->advance(timeout);
  return os::WaitOutcome::timeout;
}

os::Result<std::optional<std::uint32_t>> FakeProcesses::try_wait(const os::ProcessHandle& process) {
  std::lock_guard lock(state_->mutex);
  const auto& p = process_of(process);
  if (auto e = state_->injected(Op::try_wait, p->pid)) return std::unexpected(*e);
  if (!has(process.access(), os::ProcessAccess::synchronize)) return std::unexpected(access_denied());
  if (p->running) return std::optional<std::uint32_t>{};
  return std::optional<std::uint32_t>{p->exit_code};
}

// For a running process this gives kStillActive, not an error; a process that ended with that same
// value looks alike here, while try_wait tells them apart.
os::Result<std::uint32_t> FakeProcesses::exit_code(const os::ProcessHandle& process) {
  std::lock_guard lock(state_->mutex);
  const auto& p = process_of(process);
  if (auto e = state_->injected(Op::exit_code, p->pid)) return std::unexpected(*e);
  if (!has(process.access(), os::ProcessAccess::query_limited)) return std::unexpected(access_denied());
  return p->exit_code;
}

std::uint32_t FakeProcesses::add_process(std::uint64_t creation_time, std::string image_path) {
  std::lock_guard lock(state_->mutex);
  auto p = std::make_shared<FakeProcess>();
  p->pid = state_->fresh_pid();
  p->creation_time = creation_time;
  // Looked up before the move in the next line takes image_path away.
  p->image = state_->image_at(image_path);
  p->image_path = std::move(image_path);
  state_->by_pid[p->pid] = p;
  return p->pid;
}

// Plays the reuse of a pid: handles opened on the old record still report its creation time, while
// calls by pid, such as exit_process, now reach the new one, which starts out running.
void FakeProcesses::replace_pid(std::uint32_t pid, std::uint64_t creation_time, std::string image_path) {
  std::lock_guard lock(state_->mutex);
  auto p = std::make_shared<FakeProcess>();
  p->pid = pid;
  p->creation_time = creation_time;
  p->image = state_->image_at(image_path);
  p->image_path = std::move(image_path);
  state_->by_pid[pid] = p;
}

void FakeProcesses::set_user(std::uint32_t pid, std::string user) {
  std::lock_guard lock(state_->mutex);
  if (auto it = state_->by_pid.find(pid); it != state_->by_pid.end()) it->second->user = std::move(user);
}

// Also ends a process marked never_exits, which holds back terminate only. Unknown pids are
// ignored.
void FakeProcesses::exit_process(std::uint32_t pid, std::uint32_t code) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->by_pid.find(pid);
  if (it == state_->by_pid.end()) return;
  it->second->running = false;
  it->second->exit_code = code;
  if (it->second->pipe) it->second->pipe->close_write();
  state_->exited.notify_all();
}

// Opening the pid then fails with no_such_process; the record is unchanged for handles already
// open.
void FakeProcesses::forget_pid(std::uint32_t pid) {
  std::lock_guard lock(state_->mutex);
  state_->by_pid.erase(pid);
}

void FakeProcesses::never_exits(std::uint32_t pid) {
  std::lock_guard lock(state_->mutex);
  if (auto it = state_->by_pid.find(pid); it != state_->by_pid.end()) it->second->never_exits = true;
}

// Replaces the denied set rather than adding to it; none lifts the denial.
void FakeProcesses::deny_open(std::uint32_t pid, os::ProcessAccess rights) {
  std::lock_guard lock(state_->mutex);
  if (auto it = state_->by_pid.find(pid); it != state_->by_pid.end()) it->second->denied = rights;
}

bool FakeProcesses::is_running(std::uint32_t pid) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->by_pid.find(pid);
  return it != state_->by_pid.end() && it->second->running;
}

std::size_t FakeProcesses::terminations(std::uint32_t pid) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->by_pid.find(pid);
  return it == state_->by_pid.end() ? 0 : it->second->terminations;
}

std::vector<FakeProcesses::Creation> FakeProcesses::creations() const {
  std::lock_guard lock(state_->mutex);
  return state_->creations;
}

std::shared_ptr<FakePipe> FakeProcesses::stderr_pipe(std::uint32_t pid) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->by_pid.find(pid);
  return it == state_->by_pid.end() ? nullptr : it->second->pipe;
}

std::size_t FakeProcesses::open_handles() const {
  std::lock_guard lock(state_->mutex);
  return state_->open_handles;
}

void FakeProcesses::fail(Op op, std::uint32_t pid, os::OsError error) {
  std::lock_guard lock(state_->mutex);
  state_->failures.insert_or_assign({op, pid}, std::move(error));
}

void FakeProcesses::fail_all(Op op, os::OsError error) {
  std::lock_guard lock(state_->mutex);
  state_->failures_all.insert_or_assign(op, std::move(error));
}

// n is the count over the whole life of the fake, unlike fail_nth_for, whose n starts at the
// moment it is set.
void FakeProcesses::fail_nth(Op op, std::size_t n, os::OsError error) {
  std::lock_guard lock(state_->mutex);
  state_->nth_failures.insert_or_assign({op, n}, std::move(error));
}

// Removes the errors copied by fail_for_created too, but leaves the call counts, so a later
// fail_nth still counts from the first call.
void FakeProcesses::clear_failures() {
  std::lock_guard lock(state_->mutex);
  state_->failures.clear();
  state_->failures_all.clear();
  state_->nth_failures.clear();
  state_->nth_failures_of.clear();
  state_->created_failures.clear();
}

void FakeProcesses::fail_nth_for(Op op, std::uint32_t pid, std::size_t n, os::OsError error) {
  std::lock_guard lock(state_->mutex);
  state_->nth_failures_of.insert_or_assign({op, pid}, std::pair{n, std::move(error)});
}

void FakeProcesses::fail_for_created(Op op, os::OsError error) {
  std::lock_guard lock(state_->mutex);
  state_->created_failures.insert_or_assign(op, std::move(error));
}

std::size_t FakeProcesses::calls(Op op) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->calls.find(op);
  return it == state_->calls.end() ? 0 : it->second;
}

// The pointer is not owned and must stay valid while set. It matters only for processes added
// afterwards, since each keeps the identity found at its start.
void FakeProcesses::set_files(const FakeFiles* files) {
  std::lock_guard lock(state_->mutex);
  state_->files = files;
}

// Not owned either; without a clock a limited wait still returns timeout, and no time passes.
void FakeProcesses::set_clock(FakeClock* clock) {
  std::lock_guard lock(state_->mutex);
  state_->clock = clock;
}

}  // namespace velaxis::fakes
