#include <windows.h>

#include <cstring>

#include "os/registry.h"
#include "os/unique.h"
#include "os/utf8.h"

namespace velaxis::os {
namespace {

struct KeyTraits {
  using native = HKEY;
  static native invalid() noexcept { return nullptr; }
  static bool valid(native h) noexcept { return h != nullptr; }
  static void close(native h) noexcept {
    DWORD saved = ::GetLastError();
    ::RegCloseKey(h);
    ::SetLastError(saved);
  }
};
using UniqueKey = Unique<KeyTraits>;

// Most values fit at once; a larger one is read again with the size the system reports.
constexpr DWORD kFirstReadSize = 2048;

Result<std::wstring> wide_name(std::string_view name) {
  auto wide = utf8_to_wide(name);
  if (!wide) return std::unexpected(os_error_from_code(ERROR_INVALID_NAME));
  return std::move(*wide);
}

class Win32RegistryKey final : public RegistryKey {
 public:
  explicit Win32RegistryKey(UniqueKey key) : key_(std::move(key)) {}

  Result<std::optional<RegistryValue>> query(std::string_view name) override {
    auto wide = wide_name(name);
    if (!wide) return std::unexpected(wide.error());
    RegistryValue value;
    value.data.resize(kFirstReadSize);
    for (;;) {
      DWORD type = 0;
      DWORD size = static_cast<DWORD>(value.data.size());
      LSTATUS status = ::RegQueryValueExW(key_.get(), wide->c_str(), nullptr, &type,
                                          reinterpret_cast<BYTE*>(value.data.data()), &size);
      if (status == ERROR_SUCCESS) {
        value.type = type;
        value.data.resize(size);
        return value;
      }
      if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
      if (status != ERROR_MORE_DATA) return std::unexpected(os_error_from_code(static_cast<std::uint32_t>(status)));
      // The value may have grown again between the two calls; the loop asks once more.
      value.data.resize(size > value.data.size() ? size : value.data.size() * 2);
    }
  }

  Result<void> set_dword(std::string_view name, std::uint32_t number) override {
    auto wide = wide_name(name);
    if (!wide) return std::unexpected(wide.error());
    BYTE bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<BYTE>(number >> (8 * i));
    LSTATUS status = ::RegSetValueExW(key_.get(), wide->c_str(), 0, REG_DWORD, bytes, sizeof bytes);
    if (status != ERROR_SUCCESS) return std::unexpected(os_error_from_code(static_cast<std::uint32_t>(status)));
    return {};
  }

 private:
  UniqueKey key_;
};

class Win32Registry final : public Registry {
 public:
  Result<std::unique_ptr<RegistryKey>> open_users_key(const std::string& subkey, RegistryAccess access) override {
    auto wide = wide_name(subkey);
    if (!wide) return std::unexpected(wide.error());
    const REGSAM sam = access == RegistryAccess::query ? KEY_QUERY_VALUE : KEY_SET_VALUE;
    HKEY raw = nullptr;
    LSTATUS status = ::RegOpenKeyExW(HKEY_USERS, wide->c_str(), 0, sam, &raw);
    if (status != ERROR_SUCCESS) return std::unexpected(os_error_from_code(static_cast<std::uint32_t>(status)));
    return std::make_unique<Win32RegistryKey>(UniqueKey(raw));
  }
};

}  // namespace

Registry& system_registry() {
  static Win32Registry registry;
  return registry;
}

}  // namespace velaxis::os
