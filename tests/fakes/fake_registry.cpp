/*
 * Holds a registry in nested maps inside one State, which the fake and the keys it opens share
 * through a shared_ptr. An open passes a chain of checks and yields a FakeKey that stores just its
 * name and access. Queries and writes then look that name up again under the shared mutex, so they
 * see what the test changed in between. Injected errors are consulted before the stored data and
 * stay in force. The mutex is not recursive, so code holding it must not destroy a FakeKey or call
 * another locking member.
 */
#include "fakes/fake_registry.h"

#include <algorithm>
#include <cstring>

#include "fakes/system_error.h"

namespace velaxis::fakes {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Sizes must match first, because std::equal reads as many characters from `b` as `a` has.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// `key` is `ancestor` or lies beneath it.
bool at_or_beneath(std::string_view key, std::string_view ancestor) {
  if (key.size() < ancestor.size() || !same_name(key.substr(0, ancestor.size()), ancestor)) return false;
  // The separator check keeps siblings apart: "A\\Bc" starts with "A\\B", but the character at
  // index 3 is 'c', so it is not beneath it.
  return key.size() == ancestor.size() || key[ancestor.size()] == '\\';
}

bool has_empty_part(std::string_view subkey) {
  // The empty test comes first because front() and back() are undefined on an empty view.
  return subkey.empty() || subkey.front() == '\\' || subkey.back() == '\\' || subkey.find("\\\\") != std::string_view::npos;
}

class FakeKey final : public os::RegistryKey {
 public:
  FakeKey(std::shared_ptr<FakeRegistry::State> state, std::string key, os::RegistryAccess access)
      : state_(std::move(state)), key_(std::move(key)), access_(access) {}
  // The lock is released at the end of the body, before state_ is dropped, so a key that outlives
  // the FakeRegistry never unlocks a freed mutex.
  ~FakeKey() override {
    std::lock_guard lock(state_->mutex);
    --state_->open_keys;
  }

  os::Result<std::optional<os::RegistryValue>> query(std::string_view name) override {
    std::lock_guard lock(state_->mutex);
    // Reading through a key opened for writing only is refused, as the system does.
    if (access_ != os::RegistryAccess::query) return std::unexpected(registry_error(5));
    // Wrong access wins over an injected error, and an injected error wins over a deleted key.
    if (auto it = state_->query_failures.find({key_, std::string(name)}); it != state_->query_failures.end()) {
      return std::unexpected(it->second);
    }
    auto key = state_->keys.find(key_);
    if (key == state_->keys.end()) return std::unexpected(registry_error(1018));  // the key was deleted
    auto it = key->second.find(std::string(name));
    // A missing value is a successful empty answer, not an error.
    if (it == key->second.end()) return std::nullopt;
    return it->second;
  }

  os::Result<void> set_dword(std::string_view name, std::uint32_t number) override {
    std::lock_guard lock(state_->mutex);
    if (access_ != os::RegistryAccess::set) return std::unexpected(registry_error(5));
    if (auto it = state_->set_failures.find({key_, std::string(name)}); it != state_->set_failures.end()) {
      return std::unexpected(it->second);
    }
    auto key = state_->keys.find(key_);
    if (key == state_->keys.end()) return std::unexpected(registry_error(1018));
    // Creates the value or replaces one of whatever type; refused calls return earlier and leave
    // the write count alone.
    key->second[std::string(name)] = dword_value(number);
    ++state_->writes;
    return {};
  }

 private:
  std::shared_ptr<FakeRegistry::State> state_;
  std::string key_;
  os::RegistryAccess access_;
};

}  // namespace

bool RegistryNameLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lower(x) < lower(y); });
}

bool RegistryNameLess::operator()(const std::pair<std::string, std::string>& a,
                                  const std::pair<std::string, std::string>& b) const {
  // The second names decide only when neither first name is less, which keeps the strict ordering
  // std::map needs.
  if ((*this)(a.first, b.first)) return true;
  if ((*this)(b.first, a.first)) return false;
  return (*this)(a.second, b.second);
}

os::OsError registry_error(std::uint32_t code) { return windows_error(code); }

os::RegistryValue dword_value(std::uint32_t number) {
  os::RegistryValue v{os::kRegDword, {}};
  // Low byte first: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<std::byte>(number >> (8 * i)));
  return v;
}

os::RegistryValue text_value(std::uint32_t type, std::u16string_view text) {
  os::RegistryValue v{type, {}};
  // Each UTF-16 unit gives two bytes, low one first: 0x20AC becomes AC 20.
  for (char16_t c : text) {
    v.data.push_back(static_cast<std::byte>(c & 0xFF));
    v.data.push_back(static_cast<std::byte>(c >> 8));
  }
  return v;
}

os::RegistryValue raw_value(std::uint32_t type, std::string_view bytes) {
  os::RegistryValue v{type, std::vector<std::byte>(bytes.size())};
  // An empty view may hold a null pointer, which memcpy must not receive even for zero bytes.
  if (!bytes.empty()) std::memcpy(v.data.data(), bytes.data(), bytes.size());
  return v;
}

os::Result<std::unique_ptr<os::RegistryKey>> FakeRegistry::open_users_key(const std::string& subkey,
                                                                          os::RegistryAccess access) {
  std::lock_guard lock(state_->mutex);
  // Counted before the checks, so refused opens count too.
  ++state_->opens;
  if (auto it = state_->open_failures.find(subkey); it != state_->open_failures.end()) {
    return std::unexpected(it->second);
  }
  if (has_empty_part(subkey)) return std::unexpected(registry_error(123));  // ERROR_INVALID_NAME
  // Links are tested before existence, so a marked link is refused as a link even if no such key
  // was added.
  for (const auto& link : state_->links) {
    if (at_or_beneath(subkey, link)) return std::unexpected(os::registry_link_refused());
  }
  if (!state_->keys.contains(subkey)) return std::unexpected(registry_error(2));
  ++state_->open_keys;
  return std::make_unique<FakeKey>(state_, subkey, access);
}

void FakeRegistry::mark_link(const std::string& key) {
  std::lock_guard lock(state_->mutex);
  state_->links.insert(key);
}

void FakeRegistry::add_key(const std::string& key) {
  std::lock_guard lock(state_->mutex);
  // operator[] adds an empty key if absent and keeps the values of an existing one; parents are
  // not created.
  state_->keys[key];
}

void FakeRegistry::remove_key(const std::string& key) {
  std::lock_guard lock(state_->mutex);
  // Only keys go; link marks and injected errors for these names remain.
  std::erase_if(state_->keys, [&](const auto& kv) { return at_or_beneath(kv.first, key); });
}

void FakeRegistry::set(const std::string& key, const std::string& name, os::RegistryValue value) {
  std::lock_guard lock(state_->mutex);
  // Creates a missing key, and does not count as a write.
  state_->keys[key][name] = std::move(value);
}

// Reads the table directly, past access rights and injected errors, so a test can check what is
// really stored.
std::optional<os::RegistryValue> FakeRegistry::value(const std::string& key, const std::string& name) const {
  std::lock_guard lock(state_->mutex);
  auto k = state_->keys.find(key);
  if (k == state_->keys.end()) return std::nullopt;
  auto it = k->second.find(name);
  if (it == k->second.end()) return std::nullopt;
  return it->second;
}

void FakeRegistry::fail_open(const std::string& key, os::OsError error) {
  std::lock_guard lock(state_->mutex);
  state_->open_failures[key] = std::move(error);
}

void FakeRegistry::fail_query(const std::string& key, const std::string& name, os::OsError error) {
  std::lock_guard lock(state_->mutex);
  // Looked up at each query, so this also affects keys that are already open.
  state_->query_failures[{key, name}] = std::move(error);
}

void FakeRegistry::fail_set(const std::string& key, const std::string& name, os::OsError error) {
  std::lock_guard lock(state_->mutex);
  state_->set_failures[{key, name}] = std::move(error);
}

std::size_t FakeRegistry::opens() const {
  std::lock_guard lock(state_->mutex);
  return state_->opens;
}

std::size_t FakeRegistry::open_keys() const {
  std::lock_guard lock(state_->mutex);
  return state_->open_keys;
}

std::size_t FakeRegistry::writes() const {
  std::lock_guard lock(state_->mutex);
  return state_->writes;
}

}  // namespace velaxis::fakes
