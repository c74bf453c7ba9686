#pragma once

#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>

namespace velaxis::service {

// The pre-shutdown pass as a coroutine; the watchdog supplies it. Empty: there is no pass.
using ShutdownPass = std::function<boost::asio::awaitable<void>()>;

inline constexpr std::chrono::milliseconds kShutdownPassDeadline{5000};

// Runs `pass` on a single-threaded runtime of its own, driven by the calling thread, for at
// most `deadline`. When the deadline passes while the pass waits, the rest of it is abandoned
// (its frame is destroyed with the runtime). Returns at once when `pass` is empty or the
// runtime cannot be built. Never throws.
void run_shutdown_pass(const ShutdownPass& pass, std::chrono::milliseconds deadline = kShutdownPassDeadline) noexcept;

}  // namespace velaxis::service
