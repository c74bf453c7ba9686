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

// A key opened with REG_OPTION_OPEN_LINK is the link itself when it is one: a link holds its
// target in the value "SymbolicLinkValue" of type REG_LINK. (A plain key given such a value is
// refused too: the safe side.)
bool is_link(HKEY key) {
  DWORD type = 0;
  DWORD size = 0;
  const LSTATUS status = ::RegQueryValueExW(key, L"SymbolicLinkValue", nullptr, &type, nullptr, &size);
  return (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) && type == REG_LINK;
}

class Win32Registry final : public Registry {
 public:
  Result<std::unique_ptr<RegistryKey>> open_users_key(const std::string& subkey, RegistryAccess access) override {
    auto wide = wide_name(subkey);
    if (!wide) return std::unexpected(wide.error());
    // N.B. KEY_QUERY_VALUE on every part, the last one too: the link test reads a value.
    const REGSAM last = KEY_QUERY_VALUE | (access == RegistryAccess::query ? 0 : KEY_SET_VALUE);
    UniqueKey at;
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = wide->find(L'\\', start);
      const bool final_part = end == std::wstring::npos;
      const std::wstring part = wide->substr(start, final_part ? std::wstring::npos : end - start);
      if (part.empty()) return std::unexpected(os_error_from_code(ERROR_INVALID_NAME));
      HKEY raw = nullptr;
      const LSTATUS status = ::RegOpenKeyExW(at ? at.get() : HKEY_USERS, part.c_str(), REG_OPTION_OPEN_LINK,
                                             final_part ? last : KEY_QUERY_VALUE, &raw);
      if (status != ERROR_SUCCESS) return std::unexpected(os_error_from_code(static_cast<std::uint32_t>(status)));
      UniqueKey next(raw);
      if (is_link(next.get())) return std::unexpected(registry_link_refused());
      at = std::move(next);  // the parent is closed: an open key does not need it
      if (final_part) break;
      start = end + 1;
    }
    return std::make_unique<Win32RegistryKey>(std::move(at));
  }
};

}  // namespace

Registry& system_registry() {
  // Never destroyed: detached threads (stderr mirrors, abandoned hashes) may still use it while
  // the process runs its static destructors.
  static auto* const registry = new Win32Registry;
  return *registry;
}

}  // namespace velaxis::os
