#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include "data_folder_win32.h"
#include "os/utf8.h"
#include "os/win32/handle.h"

namespace velaxis::ctl {

namespace {

using os::win32::UniqueHandle;

struct LocalFreeDeleter {
  void operator()(void* p) const noexcept { ::LocalFree(p); }
};
using Descriptor = std::unique_ptr<void, LocalFreeDeleter>;

struct ProductSecurity {
  Descriptor descriptor;
  PSID owner = nullptr;  // inside descriptor
  PACL dacl = nullptr;   // inside descriptor
};

class Win32HeldFolder final : public HeldFolder {
 public:
  Win32HeldFolder(UniqueHandle handle, const ProductSecurity& security) : handle_(std::move(handle)), security_(security) {}

  os::Result<os::FileInfo> info() override {
    BY_HANDLE_FILE_INFORMATION fi{};
    if (!::GetFileInformationByHandle(handle_.get(), &fi)) return std::unexpected(os::last_os_error());
    return os::FileInfo{.directory = (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                        .reparse_point = (fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0};
  }

  os::Result<void> take_as_product_folder() override {
    return set(OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
               security_.dacl);
  }

  os::Result<void> take_as_inheriting_folder() override {
    // An empty list of its own; unprotected, so the entries the parent passes down are all it holds.
    ACL empty{};
    if (!::InitializeAcl(&empty, sizeof empty, ACL_REVISION)) return std::unexpected(os::last_os_error());
    return set(OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, &empty);
  }

 private:
  os::Result<void> set(SECURITY_INFORMATION what, PACL dacl) {
    // Through the handle: a name could meanwhile lead somewhere else.
    DWORD rc = ::SetSecurityInfo(handle_.get(), SE_FILE_OBJECT, what, security_.owner, nullptr, dacl, nullptr);
    if (rc != ERROR_SUCCESS) return std::unexpected(os::os_error_from_code(rc));
    return {};
  }

  UniqueHandle handle_;
  const ProductSecurity& security_;
};

class Win32FolderOpener final : public FolderOpener {
 public:
  explicit Win32FolderOpener(ProductSecurity security) : security_(std::move(security)) {}

  os::Result<std::unique_ptr<HeldFolder>> open_or_create(const std::string& path, NewFolder made_as) override {
    auto wide = os::utf8_to_wide(path);
    if (!wide) return std::unexpected(os::make_os_error(ERROR_NO_UNICODE_TRANSLATION, "not valid UTF-8"));
    // The product's folder is made under its own descriptor at once, so that it is never open to
    // users for a moment; one inside inherits (the product's list would hand users the create
    // rights one level further down). An existing folder is opened below and taken over.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security_.descriptor.get(), FALSE};
    SECURITY_ATTRIBUTES* made_with = made_as == NewFolder::product ? &attributes : nullptr;
    if (!::CreateDirectoryW(wide->c_str(), made_with) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return std::unexpected(os::last_os_error());
    }
    // FILE_FLAG_OPEN_REPARSE_POINT opens a junction or link itself, never its target;
    // FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened at all.
    UniqueHandle handle(::CreateFileW(wide->c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) return std::unexpected(os::last_os_error());
    return std::make_unique<Win32HeldFolder>(std::move(handle), security_);
  }

 private:
  ProductSecurity security_;
};

}  // namespace

os::Result<std::unique_ptr<FolderOpener>> make_win32_folder_opener(const std::string& sddl) {
  auto wide = os::utf8_to_wide(sddl);
  if (!wide) return std::unexpected(os::make_os_error(ERROR_NO_UNICODE_TRANSLATION, "not valid UTF-8"));
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(wide->c_str(), SDDL_REVISION_1, &raw, nullptr)) {
    return std::unexpected(os::last_os_error());
  }
  ProductSecurity security;
  security.descriptor.reset(raw);
  BOOL defaulted = FALSE, present = FALSE;
  if (!::GetSecurityDescriptorOwner(raw, &security.owner, &defaulted) ||
      !::GetSecurityDescriptorDacl(raw, &present, &security.dacl, &defaulted)) {
    return std::unexpected(os::last_os_error());
  }
  // Without an owner a folder someone else made would stay theirs; without a list, open to all.
  if (security.owner == nullptr || !present || security.dacl == nullptr) {
    return std::unexpected(os::make_os_error(ERROR_INVALID_SECURITY_DESCR, "the access list needs an owner (O:) and a DACL (D:)"));
  }
  return std::make_unique<Win32FolderOpener>(std::move(security));
}

}  // namespace velaxis::ctl
