#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "os/error.h"

namespace velaxis::os {

// Whether an instance must be the first of its name (FILE_FLAG_FIRST_PIPE_INSTANCE): creation
// then fails when any instance of that name exists, so a name taken by someone else is noticed.
enum class PipeInstanceKind { first, additional };

// PIPE_WAIT / PIPE_NOWAIT: whether accepting and I/O on an instance wait or return at once.
enum class PipeWaitMode { wait, no_wait };

// What a non-blocking accept found.
enum class PipeAccept {
  connected,    // a client is connected (ConnectNamedPipe succeeded, or ERROR_PIPE_CONNECTED)
  listening,    // no client yet (ERROR_PIPE_LISTENING)
  client_gone,  // a client came and closed its end again (ERROR_NO_DATA)
};

enum class PipeDisconnect {
  disconnected,
  not_connected,  // there was no client to disconnect (ERROR_PIPE_NOT_CONNECTED)
};

// One end of a connected pipe, read and written in exact byte counts. Closing the other end
// early makes a read fail; the object closes its end when destroyed.
class PipeStream {
 public:
  virtual ~PipeStream() = default;
  // Fills `buffer` completely, or fails.
  virtual Result<void> read_exact(std::span<std::byte> buffer) = 0;
  // Writes all of `data`, or fails.
  virtual Result<void> write_all(std::span<const std::byte> data) = 0;
};

// The server end of one instance of a named pipe.
class PipeInstance : public PipeStream {
 public:
  virtual Result<void> set_wait_mode(PipeWaitMode mode) = 0;
  // ConnectNamedPipe on an instance in PIPE_NOWAIT mode: never waits.
  virtual Result<PipeAccept> accept() = 0;
  virtual Result<PipeDisconnect> disconnect() = 0;
};

// Local named pipes. Names are UTF-8 ("\\.\pipe\name"); the Win32 adapter converts to UTF-16.
//
// Every instance is created the same way: duplex, overlapped I/O, byte type and byte read mode,
// PIPE_WAIT, remote clients rejected, unlimited instances, 512-byte buffers both ways, default
// time-out 0, not inheritable, and a security descriptor that grants access to the account this
// process runs as and to nobody else.
class NamedPipes {
 public:
  virtual ~NamedPipes() = default;

  // Whether `name` is a well-formed local pipe path.
  virtual Result<void> check_name(std::string_view name) = 0;

  virtual Result<std::unique_ptr<PipeInstance>> create_instance(std::string_view name, PipeInstanceKind kind) = 0;

  // Opens the client end (read and write, overlapped I/O). While every instance is busy it waits
  // without limit for one to become free and tries again.
  virtual Result<std::unique_ptr<PipeStream>> open_client(std::string_view name) = 0;
};

// The platform's named pipes (Windows only: the probe runs natively against a fake).
NamedPipes& system_named_pipes();

// The syntax rule of local pipe names: valid UTF-8, the prefix "\\.\pipe\", then at least one
// character and no backslash or NUL, the whole at most 256 UTF-16 units long.
bool is_well_formed_pipe_name(std::string_view name) noexcept;

}  // namespace velaxis::os
