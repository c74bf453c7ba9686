#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "os/error.h"

namespace velaxis::os {

// How a file system spells its paths: Windows ("C:\dir\file") or POSIX ("/dir/file").
enum class PathSyntax : std::uint8_t { windows, posix };

// Why a path that a request names is not the path of a file on a local drive.
enum class PathRefusal : std::uint8_t {
  empty,
  nul,              // a NUL character: the open would see only the text before it
  not_utf8,
  relative,         // no drive, a drive-relative "C:x", a rooted "\x", or a POSIX path not from "/"
  network,          // "\\host\share\...", "\\?\UNC\...", "\\.\UNC\...": the machine account would connect
  device,           // "\\.\...", "\\?\" other than a drive, "\??\...": pipes, disks, mailslots, GLOBALROOT
  reserved_name,    // CON, NUL, COM1, LPT1 ... with or without an extension
  stream,           // a ':' after the drive's: an alternate data stream
  dot_segment,      // "." or ".."
  empty_segment,    // doubled separators, or a trailing one
  trailing_dot_or_space,  // a segment Windows would silently trim to another name
  bad_character,    // a control character or one of < > " | ? *
};

std::string_view to_string(PathRefusal refusal) noexcept;

// The check made before anything opens a path that a request names (the core executable, a
// stale core's image). Nothing is opened, resolved or looked up: the text alone decides.
//
// Windows: only "X:\..." or "\\?\X:\..." (X an ASCII letter; '/' counts as '\' outside the
// "\\?\" form and is refused inside it), every segment a plain name: no "." or "..", no empty
// segment, no trailing dot or space, no reserved device name, no ':' and none of the characters
// Windows refuses in names. Everything else is refused, whatever it would reach.
// POSIX: an absolute path with no "." or ".." segment and no empty one.
std::optional<PathRefusal> local_path_refusal(PathSyntax syntax, std::string_view path) noexcept;

// The same as a value: a refused path fails with ERROR_BAD_PATHNAME (161, "The specified path
// is invalid.") on every platform.
Result<void> check_local_path(PathSyntax syntax, std::string_view path);

// What Files::open_read_local answers for a handle that is not a file on a local disk (a pipe,
// a device, a file on a network share): ERROR_NOT_SUPPORTED (50, "The request is not
// supported.") on every platform.
OsError not_local_disk_file();

}  // namespace velaxis::os
