#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace velaxis::os {

// An operating-system failure as a value: the system's code (GetLastError on Windows, errno
// natively) and the rendered text "{system message} (os error {code})".
struct OsError {
  std::uint32_t code = 0;
  std::string message;

  friend bool operator==(const OsError&, const OsError&) = default;
};

template <class T>
using Result = std::expected<T, OsError>;

// The calling thread's last system error, rendered. Read it before anything else can clobber it.
OsError last_os_error();

// Renders a given system code the way last_os_error() does.
OsError os_error_from_code(std::uint32_t code);

// True for the failure of a call that was interrupted before it did anything (EINTR), which the
// caller may simply repeat.
bool is_interrupted(const OsError& error) noexcept;

// An error that did not come from the system (a fake's injected failure, a parse of our own).
inline OsError make_os_error(std::uint32_t code, std::string text) {
  return OsError{code, std::move(text) + " (os error " + std::to_string(code) + ")"};
}

}  // namespace velaxis::os
