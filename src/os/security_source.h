#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "os/error.h"

namespace velaxis::os {

// Access rights as Windows writes them in an access entry (winnt.h), the ones that matter to
// who may change what a folder holds. On a folder 0x2 and 0x4 mean adding a file and adding a
// subfolder; on a file the same bits are writing and appending.
namespace rights {
inline constexpr std::uint32_t kAddFile = 0x00000002;          // FILE_ADD_FILE, FILE_WRITE_DATA
inline constexpr std::uint32_t kAddSubdirectory = 0x00000004;  // FILE_ADD_SUBDIRECTORY, FILE_APPEND_DATA
inline constexpr std::uint32_t kDeleteChild = 0x00000040;      // FILE_DELETE_CHILD
inline constexpr std::uint32_t kDelete = 0x00010000;           // DELETE
inline constexpr std::uint32_t kWriteDac = 0x00040000;         // WRITE_DAC
inline constexpr std::uint32_t kWriteOwner = 0x00080000;       // WRITE_OWNER
inline constexpr std::uint32_t kGenericAll = 0x10000000;       // GENERIC_ALL
inline constexpr std::uint32_t kGenericWrite = 0x40000000;     // GENERIC_WRITE
inline constexpr std::uint32_t kFileAllAccess = 0x001f01ff;    // FILE_ALL_ACCESS
inline constexpr std::uint32_t kReadExecute = 0x001200a9;      // FILE_GENERIC_READ | FILE_GENERIC_EXECUTE
}  // namespace rights

// One entry of an access list, as the system keeps it: generic rights are not mapped.
struct AccessEntry {
  enum class Kind : std::uint8_t { allow, deny };
  Kind kind = Kind::allow;
  std::string sid;  // string form, "S-1-5-32-545"
  std::uint32_t mask = 0;
  // INHERIT_ONLY_ACE: the entry is only passed on to what the folder holds; it grants or denies
  // nothing on the folder itself.
  bool inherit_only = false;
  // INHERITED_ACE: passed on by the parent. It counts on the folder like an entry of its own.
  bool inherited = false;

  friend bool operator==(const AccessEntry&, const AccessEntry&) = default;
};

// The owner and the discretionary access list of one folder.
struct FolderSecurity {
  std::string owner;  // string SID; empty when the folder has none
  // nullopt: a null DACL, which grants everyone everything (so does a file system without
  // access lists). An empty list grants nothing to anyone but the owner's implied rights.
  std::optional<std::vector<AccessEntry>> dacl;

  friend bool operator==(const FolderSecurity&, const FolderSecurity&) = default;
};

// Who may change the folders a program runs from: the owner and access lists of folders, and
// the account of this process. Entries of kinds other than plain allow and deny are left out,
// except conditional allow entries, reported as allow (they may apply); a conditional deny may
// not apply and is left out.
class SecuritySource {
 public:
  virtual ~SecuritySource() = default;

  // The owner and access list of the folder at `path` (a final path, as ReadableFile gives it),
  // read through a handle on that folder while the handle is held (Windows: GetSecurityInfo,
  // never by name). The handle does not follow a reparse point: a link or junction there is
  // refused, as is anything that is not a folder.
  virtual Result<FolderSecurity> folder_security(const std::string& path) = 0;

  // The string SID of the account this process runs as ("S-1-5-18" for the service).
  virtual Result<std::string> process_account() = 0;
};

// The platform's own. Natively the owner and list are made up from the mode bits, much as Wine
// does for the Windows build: the owner's uid is "S-1-5-18" for root and "S-1-5-21-0-0-0-<uid>"
// otherwise, with full control; the group's bits are allowed to Users, the others' to Everyone.
SecuritySource& system_security_source();

}  // namespace velaxis::os
