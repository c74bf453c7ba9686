#pragma once

#include <string>

#include <boost/system/error_code.hpp>

#include "os/error.h"

namespace velaxis::runtime {

// An Asio error as the port's error value: system codes rendered as the OS renders them.
os::OsError to_os_error(const boost::system::error_code& ec);

// The text for an Asio or Beast error where it reaches a message: a system code as the port
// renders it ("{system message} (os error {code})"; Boost's own rendering drops the full stop
// of Windows' texts), any other category's error (Beast's parser, Asio's own) by its category.
std::string error_text(const boost::system::error_code& ec);

}  // namespace velaxis::runtime
