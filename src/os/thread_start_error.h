#pragma once

#include <system_error>

#include "os/error.h"

namespace velaxis::os {

// The OsError for a thread that std::thread could not create; each platform maps it its own way.
OsError thread_start_error(const std::system_error& failure);

}  // namespace velaxis::os
