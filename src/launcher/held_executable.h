#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "os/error.h"
#include "os/files.h"

namespace velaxis::launcher {

// The largest file that is taken for a core executable: a core is tens of MB. A larger file is
// refused as soon as it is open, so that nobody can make the service hold (and read) any file
// LocalSystem can read for as long as its hash would take.
inline constexpr std::uint64_t kMaxCoreFileSize = 256ull * 1024 * 1024;

// A core executable held open from before its digest is computed until its process exists, so
// that the file that was verified is the file that runs. The service runs as LocalSystem and
// any local user may name a file in a folder that user can write: between a hash by path and a
// start by path the user could swap the file. Held open for reading with read sharing only, the
// file can be neither written, deleted nor renamed by anyone, while other readers sharing
// reading may still open it. A file that someone else holds open for writing cannot be held: it
// counts as unreadable.
//
// The folders on the way to it (those of its final path, below the root) are held too, against
// renaming and deletion: not every file system refuses to rename a folder that holds an open
// file, and process creation names the file by that final path.
//
// The order of a launch: hold_executable(path), hash the held file (never the path again: a
// junction in a parent folder could be pointed at another file after the hold, and the hash
// would read that one), compare, spawn_core(held, arg), then let the hold go.
class HeldExecutable {
 public:
  HeldExecutable(std::string path, std::unique_ptr<os::ReadableFile> file,
                 std::vector<std::unique_ptr<os::HeldFolder>> folders = {})
      : path_(std::move(path)), file_(std::move(file)), folders_(std::move(folders)) {}

  // The path as the request gave it: the first item of the core's command line.
  const std::string& path() const noexcept { return path_; }
  // The open file; its final path is the file that spawn_core starts.
  os::ReadableFile& file() const noexcept { return *file_; }
  // The folders held on the way to the file, outermost first (the root itself is not held).
  const std::vector<std::unique_ptr<os::HeldFolder>>& folders() const noexcept { return folders_; }

 private:
  std::string path_;
  std::unique_ptr<os::ReadableFile> file_;
  std::vector<std::unique_ptr<os::HeldFolder>> folders_;
};

// What hold_executable answers for a file on a network share (Windows' ERROR_NOT_SUPPORTED).
os::OsError remote_executable_refusal();
// What it answers for a file larger than kMaxCoreFileSize (Windows' ERROR_FILE_TOO_LARGE, 223).
os::OsError too_large_refusal();
// What it answers when the final path no longer names the held file once its folders are held
// (a folder was renamed meanwhile): ERROR_FILE_CHANGED (1178).
os::OsError moved_refusal();

// Opens a file that a request named, for reading with read sharing only: os::check_local_path
// first, so that a path that is no local drive's file is refused before anything opens it,
// then Files::open_read_local (identification-level at most, disk files on local volumes only).
os::Result<std::unique_ptr<os::ReadableFile>> open_request_file(os::Files& files, const std::string& path);

// Holds the file a request named: open_request_file, the size bound, then the folders of its
// final path, outermost first, and a check that the final path still leads to the held file.
// A file whose final path is on a network share ("\\?\UNC\...") is refused like one that
// cannot be held: another machine's server decides what each read returns.
// Takes the time of an open and a few more; a caller with a budget runs it on a thread of its
// own (InFlightHashes::hold_and_hash does).
os::Result<HeldExecutable> hold_executable(os::Files& files, std::string path);

}  // namespace velaxis::launcher
