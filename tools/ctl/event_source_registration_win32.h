#pragma once

// The service's event source in the Application log: registered with the service, so that the
// Event Viewer finds the message table in the service's executable, and removed with it.

#include <string>

#include "os/error.h"

namespace velaxis::ctl {

// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\NAME: EventMessageFile (the
// executable, REG_EXPAND_SZ) and TypesSupported (error, warning, information). Writes over an
// earlier registration.
os::Result<void> register_event_source(const std::string& name, const std::string& exe_path);
// Removes that key; a key that is not there is no failure.
os::Result<void> remove_event_source(const std::string& name);

}  // namespace velaxis::ctl
