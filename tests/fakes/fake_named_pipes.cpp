/*
 * Server and client ends meet in one shared State, guarded by its mutex and signalled through one
 * condition variable. create_instance adds a listening Instance; open_client gives the first free
 * one a new Connection, two byte queues that FakeInstance and FakeClient then fill and drain.
 * Operations first pass State::enter, which counts them and may hold or fail them; the pipe model
 * comes after. Gates and write filters, which depend on test code, run with the mutex released.
 */
#include "fakes/fake_named_pipes.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "fakes/system_error.h"
#include "support/bounded_wait.h"

namespace velaxis::fakes {

os::OsError pipe_error(std::uint32_t code) { return windows_error(code); }

namespace {

constexpr std::uint32_t kFileNotFound = 2;
constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kBrokenPipe = 109;
constexpr std::uint32_t kInvalidName = 123;
constexpr std::uint32_t kNoData = 232;
constexpr std::uint32_t kPipeListening = 536;

// Shared by both ends, so either can go away first and the other still finds the queued bytes and
// the closed flag.
struct Connection {
  std::vector<std::byte> to_server;
  std::vector<std::byte> to_client;
  bool server_closed = false;
  bool client_closed = false;
};

struct Instance {
  // connection is null exactly while the phase is listening; disconnect relies on this when it
  // dereferences it without a check. client_gone keeps the connection, so the server can still
  // read what the client left behind.
  enum class Phase { listening, connected, client_gone };
  std::string name;
  os::PipeWaitMode mode = os::PipeWaitMode::wait;
  Phase phase = Phase::listening;
  std::shared_ptr<Connection> connection;
};

// Needs queue.size() >= out.size(), which the callers check under the lock: with 5 bytes queued
// and an out of 4, the first 4 move out and 1 stays.
void take(std::vector<std::byte>& queue, std::span<std::byte> out) {
  std::copy_n(queue.begin(), out.size(), out.begin());
  queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(out.size()));
}

}  // namespace

struct FakeNamedPipes::State {
  mutable std::mutex mutex;
  // Serves readers on both ends, clients waiting for a free instance and wait_for_client_closes;
  // notify_one could wake a waiter with a different condition, hence notify_all throughout.
  std::condition_variable changed;
  std::vector<std::shared_ptr<Instance>> instances;  // the open ones
  std::map<Op, std::size_t> calls;
  std::map<std::pair<Op, std::size_t>, os::OsError> failures;
  std::map<Op, std::shared_ptr<Gate>> gates;
  WriteFilter client_filter;
  WriteFilter server_filter;
  std::size_t client_closes = 0;

  // Counts the call, waits at its gate (outside the lock) and yields its injected failure.
  std::optional<os::OsError> enter(Op op) {
    std::shared_ptr<Gate> gate;
    std::optional<os::OsError> failure;
    {
      std::lock_guard lock(mutex);
      // The number is taken on arrival, so a failure belongs to the call that came nth, even if
      // calls leave their gates in another order.
      const std::size_t n = ++calls[op];
      if (auto it = gates.find(op); it != gates.end()) gate = it->second;
      // extract removes the entry, so it fires once: after fail_nth(op, 2, e), the first call
      // passes, the second gets e and the third passes.
      if (auto node = failures.extract({op, n})) failure = std::move(node.mapped());
    }
    // Waiting under the mutex would block the other threads, and with them the test that has to
    // open the gate. An injected failure is also held here and returned only after the gate opens.
    if (gate) gate->pass();
    return failure;
  }

  // Copies the filter under the lock but runs it outside, so a filter may itself call the fake.
  // The result may differ in length from data; with no filter set the bytes go through unchanged.
  std::vector<std::byte> filtered(Side side, std::span<const std::byte> data) {
    WriteFilter filter;
    {
      std::lock_guard lock(mutex);
      filter = side == Side::client ? client_filter : server_filter;
    }
    if (filter) return filter(data);
    return {data.begin(), data.end()};
  }
};

namespace {

using State = FakeNamedPipes::State;
using Op = FakeNamedPipes::Op;
using Side = FakeNamedPipes::Side;

class FakeInstance final : public os::PipeInstance {
 public:
  FakeInstance(std::shared_ptr<State> state, std::shared_ptr<Instance> instance)
      : state_(std::move(state)), instance_(std::move(instance)) {}

  // The wake-up lets a waiting client read end with kBrokenPipe and makes open_client look at the
  // list again.
  ~FakeInstance() override {
    std::lock_guard lock(state_->mutex);
    if (instance_->connection) instance_->connection->server_closed = true;
    std::erase(state_->instances, instance_);
    state_->changed.notify_all();
  }

  os::Result<void> read_exact(std::span<std::byte> buffer) override {
    if (auto failure = state_->enter(Op::server_read)) return std::unexpected(*failure);
    std::unique_lock lock(state_->mutex);
    for (;;) {
      const auto& connection = instance_->connection;
      if (!connection) return std::unexpected(pipe_error(kPipeListening));
      // Checked before client_closed, so bytes sent before the close are still delivered. Reads
      // are all or nothing: asked for 4 with 3 queued and the client closed, the read fails with
      // kBrokenPipe and the 3 stay queued.
      if (connection->to_server.size() >= buffer.size()) {
        take(connection->to_server, buffer);
        return {};
      }
      if (connection->client_closed) return std::unexpected(pipe_error(kBrokenPipe));
      if (instance_->mode == os::PipeWaitMode::no_wait) return std::unexpected(pipe_error(kNoData));
      state_->changed.wait(lock);
    }
  }

  os::Result<void> write_all(std::span<const std::byte> data) override {
    if (auto failure = state_->enter(Op::server_write)) return std::unexpected(*failure);
    auto bytes = state_->filtered(Side::server, data);
    std::lock_guard lock(state_->mutex);
    const auto& connection = instance_->connection;
    if (!connection) return std::unexpected(pipe_error(kPipeListening));
    if (connection->client_closed) return std::unexpected(pipe_error(kNoData));
    connection->to_client.insert(connection->to_client.end(), bytes.begin(), bytes.end());
    state_->changed.notify_all();
    return {};
  }

  os::Result<void> set_wait_mode(os::PipeWaitMode mode) override {
    if (auto failure = state_->enter(Op::set_wait_mode)) return std::unexpected(*failure);
    std::lock_guard lock(state_->mutex);
    instance_->mode = mode;
    return {};
  }

  os::Result<os::PipeAccept> accept() override {
    if (auto failure = state_->enter(Op::accept)) return std::unexpected(*failure);
    std::lock_guard lock(state_->mutex);
    switch (instance_->phase) {
      case Instance::Phase::connected: return os::PipeAccept::connected;
      case Instance::Phase::client_gone: return os::PipeAccept::client_gone;
      case Instance::Phase::listening: break;
    }
    return os::PipeAccept::listening;
  }

  os::Result<os::PipeDisconnect> disconnect() override {
    if (auto failure = state_->enter(Op::disconnect)) return std::unexpected(*failure);
    std::lock_guard lock(state_->mutex);
    if (instance_->phase == Instance::Phase::listening) return os::PipeDisconnect::not_connected;
    // Marked before the reset because the client holds its own share of the connection: it can
    // still drain to_client, then gets kBrokenPipe, and its writes get kNoData.
    instance_->connection->server_closed = true;
    instance_->connection.reset();
    instance_->phase = Instance::Phase::listening;
    state_->changed.notify_all();
    return os::PipeDisconnect::disconnected;
  }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<Instance> instance_;
};

class FakeClient final : public os::PipeStream {
 public:
  FakeClient(std::shared_ptr<State> state, std::shared_ptr<Instance> instance, std::shared_ptr<Connection> connection)
      : state_(std::move(state)), instance_(std::move(instance)), connection_(std::move(connection)) {}

  ~FakeClient() override {
    std::lock_guard lock(state_->mutex);
    connection_->client_closed = true;
    // The instance may be destroyed, or disconnected and already serving another client; only when
    // it still holds this very connection does the close change its phase.
    if (auto instance = instance_.lock(); instance && instance->connection == connection_) {
      instance->phase = Instance::Phase::client_gone;
    }
    ++state_->client_closes;
    state_->changed.notify_all();
  }

  os::Result<void> read_exact(std::span<std::byte> buffer) override {
    if (auto failure = state_->enter(Op::client_read)) return std::unexpected(*failure);
    std::unique_lock lock(state_->mutex);
    for (;;) {
      if (connection_->to_client.size() >= buffer.size()) {
        take(connection_->to_client, buffer);
        return {};
      }
      if (connection_->server_closed) return std::unexpected(pipe_error(kBrokenPipe));
      state_->changed.wait(lock);
    }
  }

  os::Result<void> write_all(std::span<const std::byte> data) override {
    if (auto failure = state_->enter(Op::client_write)) return std::unexpected(*failure);
    auto bytes = state_->filtered(Side::client, data);
    std::lock_guard lock(state_->mutex);
    if (connection_->server_closed) return std::unexpected(pipe_error(kNoData));
    connection_->to_server.insert(connection_->to_server.end(), bytes.begin(), bytes.end());
    state_->changed.notify_all();
    return {};
  }

 private:
  std::shared_ptr<State> state_;
  std::weak_ptr<Instance> instance_;
  std::shared_ptr<Connection> connection_;
};

}  // namespace

FakeNamedPipes::FakeNamedPipes() : state_(std::make_shared<State>()) {}

FakeNamedPipes::~FakeNamedPipes() {
  std::lock_guard lock(state_->mutex);
  // Frees calls still waiting at these gates. They wait without the state mutex, so holding it
  // here does not block them.
  for (auto& [op, gate] : state_->gates) gate->open();
}

os::Result<void> FakeNamedPipes::check_name(std::string_view name) {
  if (auto failure = state_->enter(Op::check_name)) return std::unexpected(*failure);
  if (!os::is_well_formed_pipe_name(name)) return std::unexpected(pipe_error(kInvalidName));
  return {};
}

os::Result<std::unique_ptr<os::PipeInstance>> FakeNamedPipes::create_instance(std::string_view name,
                                                                              os::PipeInstanceKind kind) {
  const Op op = kind == os::PipeInstanceKind::first ? Op::create_first : Op::create_additional;
  if (auto failure = state_->enter(op)) return std::unexpected(*failure);
  if (!os::is_well_formed_pipe_name(name)) return std::unexpected(pipe_error(kInvalidName));
  std::lock_guard lock(state_->mutex);
  const bool exists = std::ranges::any_of(state_->instances, [&](const auto& i) { return i->name == name; });
  if (kind == os::PipeInstanceKind::first && exists) return std::unexpected(pipe_error(kAccessDenied));
  auto instance = std::make_shared<Instance>();
  instance->name = std::string(name);
  state_->instances.push_back(instance);
  state_->changed.notify_all();
  return std::make_unique<FakeInstance>(state_, std::move(instance));
}

os::Result<std::unique_ptr<os::PipeStream>> FakeNamedPipes::open_client(std::string_view name) {
  if (auto failure = state_->enter(Op::open_client)) return std::unexpected(*failure);
  if (!os::is_well_formed_pipe_name(name)) return std::unexpected(pipe_error(kInvalidName));
  std::unique_lock lock(state_->mutex);
  // Runs again after each change: an instance freed by disconnect or newly created is taken, and
  // if the last one was destroyed meanwhile the wait ends with kFileNotFound.
  for (;;) {
    bool exists = false;
    for (const auto& instance : state_->instances) {
      if (instance->name != name) continue;
      exists = true;
      if (instance->phase != Instance::Phase::listening) continue;
      instance->phase = Instance::Phase::connected;
      instance->connection = std::make_shared<Connection>();
      state_->changed.notify_all();
      return std::make_unique<FakeClient>(state_, instance, instance->connection);
    }
    if (!exists) return std::unexpected(pipe_error(kFileNotFound));
    // Every instance has a client: the busy retry waits for one to come free.
    state_->changed.wait(lock);
  }
}

// n counts from the construction of the fake, not from here: after 2 calls of op, n = 3 hits the
// next one and n = 2 no longer fires.
void FakeNamedPipes::fail_nth(Op op, std::size_t n, os::OsError error) {
  std::lock_guard lock(state_->mutex);
  state_->failures[{op, n}] = std::move(error);
}

// Affects calls that enter afterwards. A second block of the same op installs a new gate; calls at
// the earlier one stay there until that one opens.
std::shared_ptr<Gate> FakeNamedPipes::block(Op op) {
  auto gate = std::make_shared<Gate>();
  std::lock_guard lock(state_->mutex);
  state_->gates[op] = gate;
  return gate;
}

void FakeNamedPipes::set_write_filter(Side side, WriteFilter filter) {
  std::lock_guard lock(state_->mutex);
  (side == Side::client ? state_->client_filter : state_->server_filter) = std::move(filter);
}

std::size_t FakeNamedPipes::calls(Op op) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->calls.find(op);
  return it == state_->calls.end() ? 0 : it->second;
}

std::size_t FakeNamedPipes::open_instances(std::string_view name) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(std::ranges::count_if(state_->instances, [&](const auto& i) { return i->name == name; }));
}

// The count covers clients of all names since construction and does not go down, so closes before
// this call count too.
void FakeNamedPipes::wait_for_client_closes(std::size_t n, std::source_location where) {
  std::unique_lock lock(state_->mutex);
  test::wait_until(state_->changed, lock, [&] { return state_->client_closes >= n; },
                   std::to_string(n) + " close(s) of a pipe client", where);
}

}  // namespace velaxis::fakes
