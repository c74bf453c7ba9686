/*
 * Declares the lookup of the running process's id, which reports no failure.
 */
#pragma once

#include <cstdint>

namespace velaxis::os {

std::uint32_t current_process_id() noexcept;

}  // namespace velaxis::os
