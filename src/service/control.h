#pragma once

#include <cstdint>
#include <functional>

#include "service/status.h"
#include "service/stop_signal.h"

namespace velaxis::service {

// Control codes the handler acts on and the result codes it answers with (winsvc.h, winerror.h).
namespace control {
inline constexpr std::uint32_t kStop = 1;
inline constexpr std::uint32_t kInterrogate = 4;
inline constexpr std::uint32_t kShutdown = 5;
inline constexpr std::uint32_t kPreshutdown = 15;
inline constexpr std::uint32_t kNoError = 0;
inline constexpr std::uint32_t kCallNotImplemented = 120;
}  // namespace control

// What the control handler meets the running service through.
struct ControlTargets {
  const StatusHandle& status;
  StopSenderSlot& stop_slot;
  // The pre-shutdown pass, already bounded in time by whoever built it; empty: no pass.
  std::function<void()> run_shutdown_pass;
};

// The HandlerEx logic: acts on one control code and returns the code the SCM gets back.
std::uint32_t handle_control(std::uint32_t code, const ControlTargets& targets);

}  // namespace velaxis::service
