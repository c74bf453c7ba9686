#pragma once

#include <boost/system/error_code.hpp>

#include "os/error.h"

namespace velaxis::runtime {

// An Asio error as the port's error value: system codes rendered as the OS renders them.
os::OsError to_os_error(const boost::system::error_code& ec);

}  // namespace velaxis::runtime
