#pragma once

// One registry layer that the shared registry cases run on: the fake, and on Windows the adapter
// on a scratch key of this user's hive.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/registry.h"

namespace velaxis::test {

class RegistryWorld {
 public:
  virtual ~RegistryWorld() = default;
  virtual os::Registry& registry() = 0;
  // The subkey (relative to HKEY_USERS) of `name` beneath the world's own key, '\' separating
  // parts; an empty name is that key itself.
  virtual std::string key(std::string_view name) const = 0;
  virtual void make_key(std::string_view name) = 0;
  virtual void set(std::string_view name, const std::string& value_name, const os::RegistryValue& value) = 0;
  virtual void delete_key(std::string_view name) = 0;
  // Makes `name` a registry link to `target`, as a user may in their own hive. Answers why it
  // cannot be made here, or empty once it is.
  virtual std::string make_link(std::string_view name, std::string_view target) = 0;
};

struct RegistryWorldMaker {
  std::string name;  // a test name part: letters and digits only
  bool fake = false;
  std::function<std::unique_ptr<RegistryWorld>()> make;
};

// The fake, and the platform's adapter where there is a registry.
std::vector<RegistryWorldMaker> registry_worlds();

}  // namespace velaxis::test
