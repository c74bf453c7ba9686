#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "os/error.h"
#include "os/registry.h"
#include "watchdog/proxy_snapshot.h"

namespace velaxis::watchdog {

// The user's Internet Settings key, relative to HKEY_USERS: "<sid>\Software\...\Internet Settings".
std::string internet_settings_key(std::string_view sid);

// Reads ProxyEnable, ProxyServer and AutoConfigURL of the user `sid`. The only failure is a key
// that cannot be opened (for example a hive that is not loaded); a value that cannot be read is
// folded into the snapshot as disabled or absent. The key is closed before returning.
os::Result<ProxySettings> read_proxy_settings(os::Registry& registry, std::string_view sid);

// How the reader takes each value; exposed for its tests.
bool dword_is_set(const std::optional<os::RegistryValue>& value);
std::optional<std::string> value_text(const std::optional<os::RegistryValue>& value);

}  // namespace velaxis::watchdog
