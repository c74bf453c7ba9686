#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.h"

namespace velaxis::os {

// Registry value type numbers (winnt.h's REG_*), as the logic needs to name them.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegDwordBigEndian = 5;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

// One value as stored: its type number and its bytes, whatever they are.
struct RegistryValue {
  std::uint32_t type = 0;
  std::vector<std::byte> data;

  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

// What a key is opened for: reading values only (KEY_QUERY_VALUE) or writing them only
// (KEY_SET_VALUE).
enum class RegistryAccess : std::uint8_t { query, set };

// An open key; closed when destroyed.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // A missing value is not an error: the caller decides what absence means. The data is read
  // whole, however large it is.
  virtual Result<std::optional<RegistryValue>> query(std::string_view name) = 0;
  // Writes a REG_DWORD of four little-endian bytes.
  virtual Result<void> set_dword(std::string_view name, std::uint32_t value) = 0;
};

// A user may make a key of their own hive a registry link to any other key. A key on the way to
// the one asked for that is a link is refused with this error, never followed.
inline constexpr std::uint32_t kRegistryLinkCode = 4395;  // ERROR_REPARSE_POINT_ENCOUNTERED
inline OsError registry_link_refused() {
  return make_os_error(kRegistryLinkCode, "a key on the way is a registry link, which is never followed");
}
inline bool is_registry_link_refusal(const OsError& error) { return error.code == kRegistryLinkCode; }

// The registry as the watchdog sees it: keys of the users' hives under HKEY_USERS.
class Registry {
 public:
  virtual ~Registry() = default;
  // `subkey` is relative to HKEY_USERS, parts separated by backslashes. Each part is opened
  // relative to the one before without following a link (REG_OPTION_OPEN_LINK), and a part that
  // is a link is refused with registry_link_refused().
  virtual Result<std::unique_ptr<RegistryKey>> open_users_key(const std::string& subkey, RegistryAccess access) = 0;
};

// The platform's registry. Natively there is none: every open fails.
Registry& system_registry();

}  // namespace velaxis::os
