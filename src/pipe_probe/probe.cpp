#include "pipe_probe/probe.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "pipe_probe/frame.h"
#include "sync/one_shot.h"

namespace velaxis::pipe_probe {
namespace {

// What the caller and the worker share. `timed_out` lives only in the caller's copy.
class ProbeShared {
 public:
  explicit ProbeShared(std::string pipe_name) { result_.pipe_name = std::move(pipe_name); }

  void record(std::string_view layer, std::string message) {
    std::lock_guard lock(mutex_);
    result_.record(layer, std::move(message));
  }

  template <class F>
  void update(F&& change) {
    std::lock_guard lock(mutex_);
    std::forward<F>(change)(result_);
  }

  PipeProbeResult copy() const {
    std::lock_guard lock(mutex_);
    return result_;
  }

  // The worker's last act; `aborted` when it could not start the echo thread.
  void finish(std::optional<os::OsError> aborted) {
    std::lock_guard lock(mutex_);
    aborted_ = std::move(aborted);
    finished_ = true;
  }

  bool finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }

  std::optional<os::OsError> aborted() const {
    std::lock_guard lock(mutex_);
    return aborted_;
  }

 private:
  mutable std::mutex mutex_;
  PipeProbeResult result_;
  bool finished_ = false;
  std::optional<os::OsError> aborted_;
};

std::span<const std::byte> bytes_of(std::string_view text) { return std::as_bytes(std::span(text)); }

// The server side: waits for the client until its deadline, keeps the pipe ready with the next
// instance, and echoes one frame. Its failures never reach the result: the client sees them as
// a failed read when this thread closes the connection.
void echo_side(const PipeProbeDeps& deps, const std::string& name, std::unique_ptr<os::PipeInstance> listener) {
  const auto deadline = deps.clock.monotonic_now() + kEchoAcceptDeadline;
  for (;;) {
    auto accepted = listener->accept();
    if (!accepted) return;
    if (*accepted == os::PipeAccept::connected) break;
    if (*accepted == os::PipeAccept::client_gone) {
      auto disconnected = listener->disconnect();
      if (!disconnected) return;
      continue;
    }
    if (deps.clock.monotonic_now() >= deadline) return;  // accept timeout
    deps.sleeper.sleep_for(kPollInterval);
  }

  auto next = deps.pipes.create_instance(name, os::PipeInstanceKind::additional);
  if (!next) return;
  if (!(*next)->set_wait_mode(os::PipeWaitMode::no_wait)) return;
  if (!listener->set_wait_mode(os::PipeWaitMode::wait)) return;
  static_cast<void>(echo_one_frame(*listener));
  // Both instances close on return.
}

// Steps of the client once the echo thread listens: open, send the frame, check the echo. The
// client end is returned open; an empty one means the open failed.
std::unique_ptr<os::PipeStream> exchange(const PipeProbeDeps& deps, const std::string& name, ProbeShared& shared) {
  auto client = deps.pipes.open_client(name);
  if (!client) {
    shared.record(kLayerConnect, "client connect error: " + client.error().message);
    return nullptr;
  }
  shared.update([](PipeProbeResult& r) { r.client_connect_ok = true; });

  const auto io_failed = [&](const os::OsError& error) {
    shared.record(kLayerRoundtrip, "roundtrip io error: " + error.message);
  };
  if (auto wrote = (*client)->write_all(encode_frame(bytes_of(kProbePayload))); !wrote) {
    io_failed(wrote.error());
    return std::move(*client);
  }
  std::array<std::byte, kFrameHeaderSize> header{};
  if (auto read = (*client)->read_exact(header); !read) {
    io_failed(read.error());
    return std::move(*client);
  }
  const std::uint32_t length = decode_frame_length(header);
  // A length beyond any frame is not our echo; nothing is allocated or read for it.
  if (length > kMaxFrameLength) {
    shared.record(kLayerRoundtrip, "payload mismatch");
    return std::move(*client);
  }
  std::vector<std::byte> echoed(length);
  if (auto read = (*client)->read_exact(echoed); !read) {
    io_failed(read.error());
    return std::move(*client);
  }
  if (std::ranges::equal(echoed, bytes_of(kProbePayload))) {
    shared.update([](PipeProbeResult& r) {
      r.roundtrip_ok = true;
      r.ok = true;
    });
  } else {
    shared.record(kLayerRoundtrip, "payload mismatch");
  }
  return std::move(*client);
}

// The worker's steps up to its end. Returns the failure to start the echo thread, the one
// ending that leaves the probe without a result.
std::optional<os::OsError> client_side(const PipeProbeDeps& deps, const std::string& name, ProbeShared& shared) {
  if (auto checked = deps.pipes.check_name(name); !checked) {
    shared.record(kLayerName, "ns name error: " + checked.error().message);
    return std::nullopt;
  }
  auto listener = deps.pipes.create_instance(name, os::PipeInstanceKind::first);
  if (!listener) {
    shared.record(kLayerListener, "listener create error: " + listener.error().message);
    return std::nullopt;
  }
  if (auto nowait = (*listener)->set_wait_mode(os::PipeWaitMode::no_wait); !nowait) {
    shared.record(kLayerListener, "set_nonblocking error: " + nowait.error().message);
    return std::nullopt;
  }
  shared.update([](PipeProbeResult& r) { r.listener_ok = true; });

  // Lets the worker wait for the echo thread, which is detached like the worker itself.
  auto echo_done = std::make_shared<sync::OneShot<>>();
  // Held through a shared_ptr because a thread body must be copyable; should the thread not
  // start, the listener closes with the dropped body and this reference.
  auto held = std::make_shared<std::unique_ptr<os::PipeInstance>>(std::move(*listener));
  auto started = deps.threads.start_detached(std::string(), [deps, name, held, echo_done] {
    echo_side(deps, name, std::move(*held));
    echo_done->set();
  });
  if (!started) return started.error();
  held.reset();

  if (auto checked = deps.pipes.check_name(name); !checked) {
    // The echo thread is left to give up at its own deadline.
    shared.record(kLayerName, "client ns name error: " + checked.error().message);
    return std::nullopt;
  }
  std::unique_ptr<os::PipeStream> client = exchange(deps, name, shared);
  // N.B. The client end closes before the wait for the echo thread: after a failed transfer the
  // echo thread may still be waiting for bytes, and only the close ends that wait.
  client.reset();
  echo_done->wait();
  return std::nullopt;
}

// The worker thread: every way it ends clears the probe-running flag, and then tells the caller.
void worker(const PipeProbeDeps& deps, const std::string& name, const std::shared_ptr<ProbeShared>& shared) {
  std::optional<os::OsError> aborted = client_side(deps, name, *shared);
  deps.state.running.store(false);
  shared->finish(std::move(aborted));
}

}  // namespace

std::string pipe_probe_name(std::uint32_t process_id, std::uint64_t counter) {
  return std::string(R"(\\.\pipe\)") + std::string(kPipeNamePrefix) + "PipeProbe_" + std::to_string(process_id) + "_" +
         std::to_string(counter);
}

}  // namespace velaxis::pipe_probe

namespace velaxis::pipe_probe {

PipeProbeOutcome run_pipe_probe(const PipeProbeDeps& deps) {
  bool idle = false;
  if (!deps.state.running.compare_exchange_strong(idle, true)) return busy_result();

  std::string name = pipe_probe_name(deps.process_id, deps.state.counter.fetch_add(1));
  auto shared = std::make_shared<ProbeShared>(name);
  // The worker gets its own copy of the dependencies (references to process-wide objects): it
  // may outlive this call.
  auto started = deps.threads.start_detached(std::string(), [deps, name, shared] { worker(deps, name, shared); });
  if (!started) {
    deps.state.running.store(false);
    return std::unexpected(PipeProbeAborted{std::move(started.error())});
  }

  const auto deadline = deps.clock.monotonic_now() + kCallerBudget;
  while (!shared->finished()) {
    if (deps.clock.monotonic_now() >= deadline) {
      // The worker is left to finish on its own; it clears the running flag then.
      PipeProbeResult result = shared->copy();
      result.timed_out = true;
      result.record(kLayerTimeout, "probe exceeded " + std::to_string(kCallerBudget.count()) + "ms budget");
      return result;
    }
    deps.sleeper.sleep_for(kPollInterval);
  }
  if (auto aborted = shared->aborted()) return std::unexpected(PipeProbeAborted{std::move(*aborted)});
  return shared->copy();
}

}  // namespace velaxis::pipe_probe
