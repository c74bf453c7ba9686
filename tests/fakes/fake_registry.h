#pragma once

// An in-memory os::Registry for tests, with switchable failures.
//
//   fakes::FakeRegistry registry;
//   registry.add_key("S-1-5-21-1\\Software\\...\\Internet Settings");
//   registry.set(key, "ProxyEnable", fakes::dword_value(1));
//   registry.fail_open(key, fakes::registry_error(2));          // the hive is not loaded
//   registry.fail_query(key, "ProxyServer", fakes::registry_error(5));
//   registry.fail_set(key, "ProxyEnable", fakes::registry_error(5));
//
// Key and value names are compared without regard to ASCII case, as the registry compares them;
// a subkey with an empty part is malformed (ERROR_INVALID_NAME). Errors carry Windows' codes and
// texts on both builds. Every member is safe to call from any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "os/registry.h"

namespace velaxis::fakes {

os::OsError registry_error(std::uint32_t code);

// Value builders: a REG_DWORD in little-endian bytes, text in UTF-16LE (no terminating NUL
// unless the text holds one), and raw bytes of any type.
os::RegistryValue dword_value(std::uint32_t number);
os::RegistryValue text_value(std::uint32_t type, std::u16string_view text);
os::RegistryValue raw_value(std::uint32_t type, std::string_view bytes);

class FakeRegistry final : public os::Registry {
 public:
  os::Result<std::unique_ptr<os::RegistryKey>> open_users_key(const std::string& subkey,
                                                               os::RegistryAccess access) override;

  void add_key(const std::string& key);
  // Deletes the key and everything beneath it, as another program would; keys open on it then
  // answer ERROR_KEY_DELETED.
  void remove_key(const std::string& key);
  void set(const std::string& key, const std::string& name, os::RegistryValue value);
  std::optional<os::RegistryValue> value(const std::string& key, const std::string& name) const;

  void fail_open(const std::string& key, os::OsError error);
  // `key` is a registry link a user made: opening it, or any key beneath it, is refused with
  // os::registry_link_refused(), as the real adapter refuses it.
  void mark_link(const std::string& key);
  void fail_query(const std::string& key, const std::string& name, os::OsError error);
  void fail_set(const std::string& key, const std::string& name, os::OsError error);

  std::size_t opens() const;
  std::size_t open_keys() const;  // keys opened and not yet closed
  std::size_t writes() const;

  struct State;

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Orders names as the registry compares them: without regard to ASCII case.
struct RegistryNameLess {
  bool operator()(std::string_view a, std::string_view b) const;
  bool operator()(const std::pair<std::string, std::string>& a, const std::pair<std::string, std::string>& b) const;
};

struct FakeRegistry::State {
  mutable std::mutex mutex;
  std::map<std::string, std::map<std::string, os::RegistryValue, RegistryNameLess>, RegistryNameLess> keys;
  std::map<std::string, os::OsError, RegistryNameLess> open_failures;
  std::set<std::string, RegistryNameLess> links;
  std::map<std::pair<std::string, std::string>, os::OsError, RegistryNameLess> query_failures;
  std::map<std::pair<std::string, std::string>, os::OsError, RegistryNameLess> set_failures;
  std::size_t opens = 0;
  std::size_t open_keys = 0;
  std::size_t writes = 0;
};

}  // namespace velaxis::fakes
