/*
 * Pairs an error code with a text from a fixed table or from strerror and passes both to
 * os::make_os_error, so a fake can report a Windows failure on a build that has no Windows
 * messages to ask for.
 */
#include "fakes/system_error.h"

#include <cstring>
#include <string_view>

namespace velaxis::fakes {
namespace {

// Tests compare the text as well as the code, so a code that falls through to the default matches
// no real adapter's message. The views point at string literals and stay valid after the return.
std::string_view windows_text(std::uint32_t code) {
  switch (code) {
    case 2: return "The system cannot find the file specified.";
    case 3: return "The system cannot find the path specified.";
    case 5: return "Access is denied.";
    case 30: return "The system cannot read from the specified device.";
    case 31: return "A device attached to the system is not functioning.";
    case 32: return "The process cannot access the file because it is being used by another process.";
    case 87: return "The parameter is incorrect.";
    case 109: return "The pipe has been ended.";
    case 123: return "The filename, directory name, or volume label syntax is incorrect.";
    case 183: return "Cannot create a file when that file already exists.";
    case 231: return "All pipe instances are busy.";
    case 232: return "The pipe is being closed.";
    case 233: return "No process is on the other end of the pipe.";
    case 267: return "The directory name is invalid.";
    case 536: return "Waiting for a process to open the other end of the pipe.";
    case 1018: return "Illegal operation attempted on a registry key that has been marked for deletion.";
    case 4395: return "The object manager encountered a reparse point while retrieving an object.";
    default: return "system error";
  }
}

}  // namespace

os::OsError windows_error(std::uint32_t code) { return os::make_os_error(code, std::string(windows_text(code))); }

// For example, (2, ENOENT) gives code 2 with the table's text on Windows, and ENOENT with
// strerror's text elsewhere.
os::OsError platform_error(std::uint32_t windows_code, int posix_code) {
#ifdef _WIN32
  (void)posix_code;
  return windows_error(windows_code);
#else
  (void)windows_code;
  // errno values are positive, so the cast keeps them unchanged.
  return os::make_os_error(static_cast<std::uint32_t>(posix_code), std::strerror(posix_code));
#endif
}

}  // namespace velaxis::fakes
