#include <windows.h>

#include <string>
#include <utility>

#include "os/named_pipes.h"
#include "os/utf8.h"
#include "os/win32/handle.h"
#include "os/win32/own_account_security.h"

namespace velaxis::os {
namespace {

using win32::UniqueHandle;

constexpr DWORD kPipeBufferSize = 512;

Result<std::wstring> wide_name(std::string_view name) {
  if (!is_well_formed_pipe_name(name)) return std::unexpected(os_error_from_code(ERROR_INVALID_NAME));
  auto wide = utf8_to_wide(name);
  if (!wide) return std::unexpected(os_error_from_code(ERROR_INVALID_NAME));
  return std::move(*wide);
}

Result<UniqueHandle> manual_reset_event() {
  UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return std::unexpected(last_os_error());
  return event;
}

// ReadFile and WriteFile take a DWORD count; frames here are far smaller, but a larger span is
// simply served in parts.
DWORD clamp_count(std::size_t n) {
  constexpr std::size_t kMax = 0x40000000;
  return static_cast<DWORD>(n < kMax ? n : kMax);
}

// N.B. The handles are opened for overlapped I/O, which Windows does not allow to be used
// synchronously: every transfer carries an OVERLAPPED with the pipe's own event and is waited
// for here, so the OVERLAPPED on the stack is never written after the call returns.
class OverlappedPipe {
 public:
  OverlappedPipe(UniqueHandle pipe, UniqueHandle event) : pipe_(std::move(pipe)), event_(std::move(event)) {}

  HANDLE pipe() const { return pipe_.get(); }
  HANDLE event() const { return event_.get(); }

  Result<void> read_exact(std::span<std::byte> buffer) {
    while (!buffer.empty()) {
      auto got = transfer(buffer.data(), buffer.size(), /*write=*/false);
      if (!got) return std::unexpected(got.error());
      // A successful read of nothing: the writer is done with the pipe, the frame stays short.
      if (*got == 0) return std::unexpected(os_error_from_code(ERROR_HANDLE_EOF));
      buffer = buffer.subspan(*got);
    }
    return {};
  }

  Result<void> write_all(std::span<const std::byte> data) {
    while (!data.empty()) {
      auto put = transfer(const_cast<std::byte*>(data.data()), data.size(), /*write=*/true);
      if (!put) return std::unexpected(put.error());
      if (*put == 0) return std::unexpected(os_error_from_code(ERROR_WRITE_FAULT));
      data = data.subspan(*put);
    }
    return {};
  }

 private:
  Result<DWORD> transfer(std::byte* data, std::size_t size, bool write) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_.get();
    DWORD done = 0;
    const BOOL ok = write ? ::WriteFile(pipe_.get(), data, clamp_count(size), nullptr, &overlapped)
                          : ::ReadFile(pipe_.get(), data, clamp_count(size), nullptr, &overlapped);
    if (!ok && ::GetLastError() != ERROR_IO_PENDING) return std::unexpected(last_os_error());
    if (!::GetOverlappedResult(pipe_.get(), &overlapped, &done, TRUE)) return std::unexpected(last_os_error());
    return done;
  }

  UniqueHandle pipe_;
  UniqueHandle event_;
};

class Win32PipeClient final : public PipeStream {
 public:
  explicit Win32PipeClient(OverlappedPipe pipe) : pipe_(std::move(pipe)) {}
  Result<void> read_exact(std::span<std::byte> buffer) override { return pipe_.read_exact(buffer); }
  Result<void> write_all(std::span<const std::byte> data) override { return pipe_.write_all(data); }

 private:
  OverlappedPipe pipe_;
};

class Win32PipeInstance final : public PipeInstance {
 public:
  explicit Win32PipeInstance(OverlappedPipe pipe) : pipe_(std::move(pipe)) {}

  Result<void> read_exact(std::span<std::byte> buffer) override { return pipe_.read_exact(buffer); }
  Result<void> write_all(std::span<const std::byte> data) override { return pipe_.write_all(data); }

  Result<void> set_wait_mode(PipeWaitMode mode) override {
    DWORD state = PIPE_READMODE_BYTE | (mode == PipeWaitMode::wait ? PIPE_WAIT : PIPE_NOWAIT);
    if (!::SetNamedPipeHandleState(pipe_.pipe(), &state, nullptr, nullptr)) return std::unexpected(last_os_error());
    return {};
  }

  Result<PipeAccept> accept() override {
    OVERLAPPED overlapped{};
    overlapped.hEvent = pipe_.event();
    // N.B. In PIPE_NOWAIT mode success does not mean a client: it is returned by the first call
    // after a disconnect, and says only that the instance is ready for one again.
    if (::ConnectNamedPipe(pipe_.pipe(), &overlapped)) return PipeAccept::listening;
    switch (const DWORD code = ::GetLastError()) {
      case ERROR_PIPE_CONNECTED:
        return PipeAccept::connected;
      case ERROR_PIPE_LISTENING:
        return PipeAccept::listening;
      case ERROR_NO_DATA:
        return PipeAccept::client_gone;
      case ERROR_IO_PENDING: {
        // Only an instance still in PIPE_WAIT mode gets here: take the operation back rather
        // than wait, so that accept() keeps its promise of returning at once.
        ::CancelIoEx(pipe_.pipe(), &overlapped);
        DWORD ignored = 0;
        if (::GetOverlappedResult(pipe_.pipe(), &overlapped, &ignored, TRUE)) return PipeAccept::connected;
        if (::GetLastError() == ERROR_OPERATION_ABORTED) return PipeAccept::listening;
        return std::unexpected(last_os_error());
      }
      default:
        return std::unexpected(os_error_from_code(code));
    }
  }

  Result<PipeDisconnect> disconnect() override {
    if (::DisconnectNamedPipe(pipe_.pipe())) return PipeDisconnect::disconnected;
    if (::GetLastError() == ERROR_PIPE_NOT_CONNECTED) return PipeDisconnect::not_connected;
    return std::unexpected(last_os_error());
  }

 private:
  OverlappedPipe pipe_;
};

class Win32NamedPipes final : public NamedPipes {
 public:
  Result<void> check_name(std::string_view name) override {
    auto wide = wide_name(name);
    if (!wide) return std::unexpected(wide.error());
    return {};
  }

  Result<std::unique_ptr<PipeInstance>> create_instance(std::string_view name, PipeInstanceKind kind) override {
    auto wide = wide_name(name);
    if (!wide) return std::unexpected(wide.error());
    auto descriptor = win32::own_account_only_descriptor();
    if (!descriptor) return std::unexpected(descriptor.error());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor->get(), FALSE};

    DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    if (kind == PipeInstanceKind::first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    const DWORD pipe_mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    UniqueHandle pipe(::CreateNamedPipeW(wide->c_str(), open_mode, pipe_mode, PIPE_UNLIMITED_INSTANCES, kPipeBufferSize,
                                         kPipeBufferSize, 0, &attributes));
    if (!pipe) return std::unexpected(last_os_error());
    auto event = manual_reset_event();
    if (!event) return std::unexpected(event.error());
    return std::make_unique<Win32PipeInstance>(OverlappedPipe(std::move(pipe), std::move(*event)));
  }

  Result<std::unique_ptr<PipeStream>> open_client(std::string_view name) override {
    auto wide = wide_name(name);
    if (!wide) return std::unexpected(wide.error());
    for (;;) {
      // Identification at most: should another process own a pipe of this name, its server
      // learns who connected but can never act as the service.
      UniqueHandle pipe(::CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                      nullptr));
      if (pipe) {
        auto event = manual_reset_event();
        if (!event) return std::unexpected(event.error());
        return std::make_unique<Win32PipeClient>(OverlappedPipe(std::move(pipe), std::move(*event)));
      }
      if (::GetLastError() != ERROR_PIPE_BUSY) return std::unexpected(last_os_error());
      // Every instance has a client: wait for one to come free. Should the wait itself fail
      // (the pipe went away), the next open reports why.
      ::WaitNamedPipeW(wide->c_str(), NMPWAIT_WAIT_FOREVER);
    }
  }
};

}  // namespace

NamedPipes& system_named_pipes() {
  // Never destroyed: detached threads (stderr mirrors, abandoned hashes) may still use it while
  // the process runs its static destructors.
  static auto* const pipes = new Win32NamedPipes;
  return *pipes;
}

}  // namespace velaxis::os
