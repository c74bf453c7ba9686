#pragma once

// What velaxis-test-core needs from the operating system; one implementation per platform.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velaxis::test_core::platform {

// The largest exit code a process can report.
extern const std::uint64_t kMaxExitCode;

// Writes the bytes to standard error unchanged (no text-mode translation). Failures are ignored:
// a reader that went away must not change what the program does next.
void write_stderr(std::string_view bytes) noexcept;
void close_stderr() noexcept;

std::uint32_t process_id() noexcept;

// Listens on 127.0.0.1:port and accepts (and closes) connections on a background thread for the
// rest of the process's life. Returns the bound port.
std::expected<std::uint16_t, std::string> listen_loopback(std::uint16_t port);

// Starts this program again with the one argument "sleep-ms:<ms>", inheriting standard error
// and no other handle (standard input and output: none, or the null device); does not wait.
std::expected<void, std::string> start_lingering_child(std::uint64_t ms);

// Ends the process at once with the code; background threads are not joined.
[[noreturn]] void exit_process(std::uint64_t code) noexcept;

}  // namespace velaxis::test_core::platform
