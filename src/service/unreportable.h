#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "log/sink.h"

namespace velaxis::service {

inline constexpr std::string_view kUnreportablePrefix = "[scm] unreportable failure, terminating to release the EXE: ";

// Ends the whole process with the given exit code, at once. The real one never returns; a
// test's may, so callers return after calling it.
using EndProcess = std::function<void(std::uint32_t exit_code)>;

// For failures the SCM can no longer be told about: a bounded write of the reason to
// helper.log (through `scm_log`, the ScmLog of the process), then the end of the process with exit code 1, so that the executable is released
// and the SCM sees the process gone. Nothing is reported and nothing is shut down.
void terminate_unreportable(std::string_view text, log::Sink& scm_log, const EndProcess& end_process);

}  // namespace velaxis::service
