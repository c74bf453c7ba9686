#pragma once

#include <cstdint>
#include <string>

#include "os/process_identity.h"
#include "process_identity/core_identity.h"

namespace velaxis::slot {

// Who started the slot's core through owner-start.
struct SlotOwner {
  std::string session_id;  // as the GUI sent it, whole
  process_identity::CoreIdentity core;
  os::ProcessIdentity owner_process;  // the owning GUI process
  std::uint64_t generation = 0;

  friend bool operator==(const SlotOwner&, const SlotOwner&) = default;
};

}  // namespace velaxis::slot
