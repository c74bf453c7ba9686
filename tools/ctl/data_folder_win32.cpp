#include <windows.h>

#include <sddl.h>

#include <memory>

#include "data_folder.h"
#include "os/utf8.h"

namespace velaxis::ctl {

namespace {

struct LocalFreeDeleter {
  void operator()(void* p) const noexcept { ::LocalFree(p); }
};

os::Result<void> create_or_secure(const std::wstring& path, PSECURITY_DESCRIPTOR descriptor) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  if (::CreateDirectoryW(path.c_str(), &attributes)) return {};
  if (::GetLastError() != ERROR_ALREADY_EXISTS) return std::unexpected(os::last_os_error());
  // A folder left by an earlier install (or made by someone else first) gets the product's DACL;
  // the protected flag drops what it inherited from ProgramData.
  if (!::SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, descriptor)) {
    return std::unexpected(os::last_os_error());
  }
  return {};
}

}  // namespace

os::Result<void> prepare_data_folder(const std::string& dir, const std::string& sddl) {
  auto wide_dir = os::utf8_to_wide(dir);
  auto wide_sddl = os::utf8_to_wide(sddl);
  if (!wide_dir || !wide_sddl) return std::unexpected(os::make_os_error(ERROR_NO_UNICODE_TRANSLATION, "not valid UTF-8"));
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(wide_sddl->c_str(), SDDL_REVISION_1, &raw, nullptr)) {
    return std::unexpected(os::last_os_error());
  }
  std::unique_ptr<void, LocalFreeDeleter> descriptor(raw);
  if (auto r = create_or_secure(*wide_dir, descriptor.get()); !r) return r;
  // "sessions" inherits from the folder: the add-file and add-folder rights reach it, and stop there.
  std::wstring sessions = *wide_dir + L"\\sessions";
  if (!::CreateDirectoryW(sessions.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return std::unexpected(os::last_os_error());
  }
  return {};
}

}  // namespace velaxis::ctl
