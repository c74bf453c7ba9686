#include <windows.h>

#include "os/security_source.h"
#include "os/utf8.h"
#include "os/win32/folder_security_win32.h"
#include "os/win32/handle.h"
#include "os/win32/own_account_security.h"

namespace velaxis::os {
namespace {

using win32::UniqueHandle;

class Win32SecuritySource final : public SecuritySource {
 public:
  Result<FolderSecurity> folder_security(const std::string& path) override {
    if (path.find('\0') != std::string::npos) return std::unexpected(os_error_from_code(ERROR_INVALID_PARAMETER));
    auto wide = utf8_to_wide(path);
    if (!wide) return std::unexpected(os_error_from_code(ERROR_NO_UNICODE_TRANSLATION));
    // READ_CONTROL reads owner and list; FILE_FLAG_OPEN_REPARSE_POINT opens a junction or link
    // itself, never where it points; FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened at all.
    // Identification only, should the name lead to a pipe after all.
    UniqueHandle folder(::CreateFileW(wide->c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | SECURITY_SQOS_PRESENT |
                                          SECURITY_IDENTIFICATION,
                                      nullptr));
    if (!folder) return std::unexpected(last_os_error());
    return win32::folder_security_of(folder.get());
  }

  Result<std::string> process_account() override {
    auto sid = win32::process_user_sid_string();
    if (!sid) return std::unexpected(sid.error());
    auto text = wide_to_utf8(*sid);
    if (!text) return std::unexpected(os_error_from_code(ERROR_NO_UNICODE_TRANSLATION));
    return std::move(*text);
  }
};

}  // namespace

SecuritySource& system_security_source() {
  // Never destroyed: detached threads (stderr mirrors, abandoned hashes) may still use it while
  // the process runs its static destructors.
  static auto* const source = new Win32SecuritySource;
  return *source;
}

}  // namespace velaxis::os
