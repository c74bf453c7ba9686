#pragma once

// An in-memory os::NamedPipes for tests, with switchable failures.
//
// The model follows Windows: instances of a name are listening from their creation, so a
// client may open one before the server accepts; a client takes the first free instance, and
// waits (the busy retry) while every instance of the name has a client; a first instance
// (FILE_FLAG_FIRST_PIPE_INSTANCE) of a name that has an instance fails with access denied (5).
// Each connection carries bytes both ways. Reads wait for their bytes in PIPE_WAIT mode and fail
// with ERROR_NO_DATA (232) in PIPE_NOWAIT mode when the bytes are not there; a read whose other
// end has closed fails with ERROR_BROKEN_PIPE (109), a write with ERROR_NO_DATA. A client that
// closes before the server accepted leaves the instance "client gone" until it is disconnected.
// Codes are the Windows ones on both builds: the pipe semantics are Windows'.
//
//   fakes::FakeNamedPipes pipes;
//   pipes.fail_nth(Op::open_client, 1, fakes::pipe_error(2));      // the first open fails
//   auto gate = pipes.block(Op::accept);                          // accepts wait for gate->open()
//   pipes.set_write_filter(Side::server, [](auto bytes) { ... });  // changes what the server sends
//   pipes.wait_for_client_closes(1);                              // a client end was closed
//
// Every member is safe to call from any thread. Destroying the fake opens every gate; objects it
// handed out must not outlive it.

#include <condition_variable>
#include <source_location>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "fakes/fake_files.h"
#include "os/named_pipes.h"

namespace velaxis::fakes {

// A pipe failure with its Windows code and text, rendered as the adapters render errors.
os::OsError pipe_error(std::uint32_t code);

class FakeNamedPipes final : public os::NamedPipes {
 public:
  enum class Op {
    check_name,
    create_first,
    create_additional,
    set_wait_mode,
    accept,
    disconnect,
    open_client,
    client_read,
    client_write,
    server_read,
    server_write,
  };
  enum class Side { client, server };
  using WriteFilter = std::function<std::vector<std::byte>(std::span<const std::byte>)>;

  FakeNamedPipes();
  ~FakeNamedPipes() override;
  FakeNamedPipes(const FakeNamedPipes&) = delete;
  FakeNamedPipes& operator=(const FakeNamedPipes&) = delete;

  os::Result<void> check_name(std::string_view name) override;
  os::Result<std::unique_ptr<os::PipeInstance>> create_instance(std::string_view name,
                                                                os::PipeInstanceKind kind) override;
  os::Result<std::unique_ptr<os::PipeStream>> open_client(std::string_view name) override;

  // The `n`-th call (1-based) of `op` fails with `error`, once.
  void fail_nth(Op op, std::size_t n, os::OsError error);
  // Calls of `op` wait at the gate until it is opened.
  std::shared_ptr<Gate> block(Op op);
  // Every later write of `side` sends what the filter makes of the bytes.
  void set_write_filter(Side side, WriteFilter filter);

  std::size_t calls(Op op) const;
  // Instances of `name` that are open now.
  std::size_t open_instances(std::string_view name) const;
  void wait_for_client_closes(std::size_t n, std::source_location where = std::source_location::current());

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velaxis::fakes
