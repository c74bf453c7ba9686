#pragma once

#include <memory>
#include <string>

#include "os/error.h"
#include "os/files.h"

namespace velaxis::launcher {

// A core executable held open from before its digest is computed until its process exists, so
// that the file that was verified is the file that runs. The service runs as LocalSystem and
// any local user may name a file in a folder that user can write: between a hash by path and a
// start by path the user could swap the file. Held open for reading with read sharing only, the
// file can be neither written, deleted nor renamed by anyone (NTFS also refuses to rename a
// folder holding an open file), while other readers sharing reading may still open it.
// A file that someone else holds open for writing cannot be held: it counts as unreadable.
//
// The order of a launch: hold_executable(path), hash the held file (never the path again: a
// junction in a parent folder could be pointed at another file after the hold, and the hash
// would read that one), compare, spawn_core(held, arg), then let the hold go.
class HeldExecutable {
 public:
  HeldExecutable(std::string path, std::unique_ptr<os::ReadableFile> file)
      : path_(std::move(path)), file_(std::move(file)) {}

  // The path as the request gave it: the first item of the core's command line.
  const std::string& path() const noexcept { return path_; }
  // The open file; its final path is the file that spawn_core starts.
  os::ReadableFile& file() const noexcept { return *file_; }
  // The same, for a hash that may outlive this hold: the file stays open until both are done.
  std::shared_ptr<os::ReadableFile> shared_file() const noexcept { return file_; }

 private:
  std::string path_;
  std::shared_ptr<os::ReadableFile> file_;
};

// What hold_executable answers for a file on a network share (Windows' ERROR_NOT_SUPPORTED).
os::OsError remote_executable_refusal();

// Opens `path` with read access and read sharing only. A path with a NUL is refused by the
// file adapters before any call. A file whose final path is on a network share ("\\?\UNC\...")
// is refused like a file that cannot be held: another machine's server decides what each read
// returns, so neither the hold nor the digest vouches for the bytes that process creation reads.
os::Result<HeldExecutable> hold_executable(os::Files& files, std::string path);

}  // namespace velaxis::launcher
