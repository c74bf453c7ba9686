/*
 * Turns the raw registry values of one user's Internet Settings key into a ProxySettings snapshot.
 * read_proxy_settings opens the key once and passes each value through read_value, which drops
 * what is unusable; dword_is_set and value_text then judge type and bytes. Only a failed open
 * reaches the caller as an error.
 */
#include "watchdog/proxy_settings.h"

#include <cstdint>

#include "text/utf8.h"

namespace velaxis::watchdog {
namespace {

constexpr std::string_view kInternetSettingsPath = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Type numbers from here on are not defined by the system; such a value is unreadable.
constexpr std::uint32_t kFirstUnknownType = 12;

// Needs at least four bytes, which dword_is_set checks first. The most significant byte is shifted
// in first, so 01 00 00 00 gives 1 as little-endian and 0x01000000 as big-endian.
std::uint32_t read_u32(const std::vector<std::byte>& d, bool big_endian) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const auto b = static_cast<std::uint32_t>(d[big_endian ? i : 3 - i]);
    v = (v << 8) | b;
  }
  return v;
}

// UTF-16LE code units (a trailing odd byte dropped) to UTF-8; each unpaired surrogate becomes
// U+FFFD.
std::string decode_utf16le(const std::vector<std::byte>& data) {
  const std::size_t units = data.size() / 2;
  const auto unit = [&](std::size_t i) {
    return static_cast<char16_t>(static_cast<unsigned>(data[2 * i]) | (static_cast<unsigned>(data[2 * i + 1]) << 8));
  };
  std::string out;
  out.reserve(units);
  char buf[4];
  for (std::size_t i = 0; i < units; ++i) {
    char32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      // A pair carries ten bits in each half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      // The extra step of i keeps the low half from being read again as unpaired.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    out.append(buf, text::write_utf8(buf, cp));
  }
  return out;
}

std::optional<os::RegistryValue> read_value(os::RegistryKey& key, std::string_view name) {
  auto value = key.query(name);
  if (!value || !*value || (*value)->type >= kFirstUnknownType) return std::nullopt;
  return std::move(**value);
}

}  // namespace

std::string internet_settings_key(std::string_view sid) {
  std::string key(sid);
  key += '\\';
  key += kInternetSettingsPath;
  return key;
}

bool dword_is_set(const std::optional<os::RegistryValue>& value) {
  // A number of any other length counts as not set, whatever its bytes.
  if (!value || value->data.size() != 4) return false;
  if (value->type == os::kRegDword) return read_u32(value->data, false) != 0;
  if (value->type == os::kRegDwordBigEndian) return read_u32(value->data, true) != 0;
  return false;
}

std::optional<std::string> value_text(const std::optional<os::RegistryValue>& value) {
  if (!value) return std::nullopt;
  const std::uint32_t type = value->type;
  if (type != os::kRegSz && type != os::kRegExpandSz && type != os::kRegMultiSz) return std::nullopt;
  std::string text = decode_utf16le(value->data);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  // The trailing NULs are gone by now, so those left separate strings: "a\0b\0\0" becomes "a\nb".
  if (type == os::kRegMultiSz) {
    for (char& c : text) {
      if (c == '\0') c = '\n';
    }
  }
  // A value that is empty or holds only NULs reads as absent, never as an empty string.
  if (text.empty()) return std::nullopt;
  return text;
}

os::Result<ProxySettings> read_proxy_settings(os::Registry& registry, std::string_view sid) {
  auto key = registry.open_users_key(internet_settings_key(sid), os::RegistryAccess::query);
  if (!key) return std::unexpected(key.error());
  ProxySettings settings;
  settings.enabled = dword_is_set(read_value(**key, "ProxyEnable"));
  settings.proxy_server = value_text(read_value(**key, "ProxyServer"));
  settings.auto_config_url = value_text(read_value(**key, "AutoConfigURL"));
  return settings;
}

}  // namespace velaxis::watchdog
