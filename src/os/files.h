#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "os/error.h"
#include "os/local_path.h"
#include "os/security_source.h"

namespace velaxis::os {

// Which other opens of the same file may coexist with ours (FILE_SHARE_* on Windows; natively
// advisory only). Bits combine with |.
enum class Share : std::uint8_t { none = 0, read = 1, write = 2, del = 4 };
constexpr Share operator|(Share a, Share b) {
  return static_cast<Share>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool has(Share set, Share bit) {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(bit)) != 0;
}

// Which file an open handle refers to, whatever path led to it: the volume and the file's number
// on it (Windows: the volume serial number and the 128-bit file id; natively st_dev and st_ino).
// Two handles with equal identities are open on the same file. A number can be given to a new
// file only once the old one is gone, which a handle open without delete sharing prevents.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t id_high = 0;
  std::uint64_t id_low = 0;

  friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to buf.size() bytes; 0 means end of file.
  virtual Result<std::size_t> read(std::span<std::byte> buf) = 0;
  virtual Result<std::uint64_t> size() = 0;
  // The path of the open file itself, after every link and junction was followed
  // (GetFinalPathNameByHandleW, normalized, with the drive letter: "\\?\C:\..."; natively
  // the target of /proc/self/fd/N). While the handle is open no reparse point can move it, so
  // it names the very file that was read.
  virtual Result<std::string> final_path() = 0;
  // The file this handle is open on.
  virtual Result<FileIdentity> identity() = 0;
};

class AppendableFile {
 public:
  virtual ~AppendableFile() = default;
  virtual Result<std::uint64_t> size() = 0;
  // Appends at the end; may write fewer bytes than given. A write that was merely interrupted
  // fails with an error for which is_interrupted() is true, and may be retried.
  virtual Result<std::size_t> write(std::span<const std::byte> data) = 0;
  // How many names the open file has (hard links): above one, what is appended here also grows
  // a file under another name, perhaps of someone else's choosing.
  virtual Result<std::uint32_t> link_count() = 0;
  // The string SID of the account that owns the open file (Windows: GetSecurityInfo through the
  // handle; natively made up from the owner's uid as the security source does: "S-1-5-18" for
  // root, "S-1-5-21-0-0-0-<uid>" otherwise).
  virtual Result<std::string> owner() = 0;
};

// The outcome of an exclusive open that was made only to learn whether another process holds
// the file: it opened (and was closed again at once), or another open without sharing stands
// in its way.
enum class ExclusiveOpen : std::uint8_t { opened, held_elsewhere };

// A folder held open against renaming and deletion for as long as this object lives (Windows:
// a directory handle that shares reading and writing but not deletion, so that a rename or
// delete of the folder, which needs delete access, fails with a sharing violation; natively a
// descriptor of the directory, which holds nothing: POSIX has no such lock).
class HeldFolder {
 public:
  virtual ~HeldFolder() = default;
  // The folder this handle is open on.
  virtual Result<FileIdentity> identity() = 0;
  // Its owner and access list, read through this handle (see SecuritySource::folder_security).
  virtual Result<FolderSecurity> security() = 0;
};

struct FileInfo {
  bool directory = false;
  bool reparse_point = false;  // symbolic link, junction or other reparse point
};

// A folder held open. Entries inside it are opened relative to this handle, one name at a time
// and never through a reparse point, so a folder that a user swaps for a junction after it was
// checked cannot redirect what is opened: what was checked is what is opened (Windows:
// NtCreateFile with the folder as RootDirectory and FILE_OPEN_REPARSE_POINT, then a check of
// the opened handle; natively openat and fstatat with O_NOFOLLOW / AT_SYMLINK_NOFOLLOW).
// `name` is one path component: a separator, "." or ".." in it is refused.
class Directory {
 public:
  virtual ~Directory() = default;
  // The subfolder `name`; a reparse point there is refused, not followed.
  virtual Result<std::unique_ptr<Directory>> open_directory(const std::string& name) = 0;
  // Attributes of the entry `name` itself, through a handle with no read or write access.
  virtual Result<FileInfo> info(const std::string& name) = 0;
  // As Files::probe_exclusive, for the entry `name`.
  virtual Result<ExclusiveOpen> probe_exclusive(const std::string& name) = 0;
  // Opens the existing file `name` for reading; a reparse point or a folder there is refused.
  virtual Result<std::unique_ptr<ReadableFile>> open_read(const std::string& name, Share share) = 0;
  // Deletes the file `name` itself; a reparse point or a folder there is refused, not removed.
  virtual Result<void> remove_file(const std::string& name) = 0;
};

// The file system as the logic sees it. Paths are UTF-8; Win32 adapters convert to UTF-16.
class Files {
 public:
  virtual ~Files() = default;

  virtual Result<std::unique_ptr<ReadableFile>> open_read(const std::string& path, Share share) = 0;

  // How this file system spells paths: what check_local_path must be given for it.
  virtual PathSyntax path_syntax() const = 0;

  // Opens an existing file for reading when a request named it. Call it only with a path that
  // check_local_path accepted. The open asks for identification-level impersonation at most
  // (Windows: SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION), so whatever server answers it
  // can never act with the service's token; the handle is then refused with
  // not_local_disk_file() unless it is a disk file (GetFileType) on a local volume (not behind
  // a network redirector). Natively the open never waits (O_NONBLOCK, O_NOCTTY) and anything but
  // a regular file is refused the same way.
  virtual Result<std::unique_ptr<ReadableFile>> open_read_local(const std::string& path, Share share) = 0;

  // Holds the existing folder at `path` (see HeldFolder). A reparse point at the folder itself
  // is held as it is, not followed.
  virtual Result<std::unique_ptr<HeldFolder>> hold_folder(const std::string& path) = 0;

  // Opens an existing file for reading without following a reparse point at the file itself:
  // an existing link is refused, as by open_append.
  virtual Result<std::unique_ptr<ReadableFile>> open_read_no_follow(const std::string& path, Share share) = 0;

  // Opens an existing file for reading and writing with no sharing (Windows: GENERIC_READ |
  // GENERIC_WRITE, share mode 0, OPEN_EXISTING) and closes it at once. Never creates, truncates
  // or writes anything, and refuses a reparse point at the file. A sharing violation is
  // held_elsewhere; every other failure is an error. Natively nothing is ever held elsewhere.
  virtual Result<ExclusiveOpen> probe_exclusive(const std::string& path) = 0;

  // Opens for appending, creating the file when missing. Never follows a reparse point at the
  // file itself: an existing link is refused (Windows: FILE_FLAG_OPEN_REPARSE_POINT and a check
  // of the opened file's attributes; natively O_NOFOLLOW).
  virtual Result<std::unique_ptr<AppendableFile>> open_append(const std::string& path, Share share) = 0;

  // Attributes of the path itself (a final link is not followed).
  virtual Result<FileInfo> info(const std::string& path) = 0;

  // Renames, replacing an existing target (MoveFileExW with MOVEFILE_REPLACE_EXISTING).
  virtual Result<void> rename_replace(const std::string& from, const std::string& to) = 0;
  virtual Result<void> remove(const std::string& path) = 0;

  // Creates the directory and any missing parents; an existing directory is success.
  virtual Result<void> create_directories(const std::string& path) = 0;

  // Opens the folder at `path` as the system resolves it (links on the way are followed: for a
  // folder users cannot change, from which Directory opens the rest relative to it).
  virtual Result<std::unique_ptr<Directory>> open_directory(const std::string& path) = 0;
};

// The platform's real file system.
Files& system_files();

// Joins a directory and a name with the platform's separator.
std::string join_path(const std::string& dir, const std::string& name);

}  // namespace velaxis::os
