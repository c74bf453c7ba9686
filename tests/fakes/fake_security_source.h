#pragma once

// Owners and access lists of folders for tests, as the test says. A folder nobody set has the
// descriptor of a folder only the system and administrators may change (SYSTEM owner; SYSTEM and
// Administrators full control, Users read and execute), so that a test names only the folders it
// is about.
//
//   fakes::FakeSecuritySource security;           // the process runs as LocalSystem
//   security.set("/data/user", fakes::FakeSecuritySource::owned_by("S-1-5-21-1-2-3-1001"));
//   security.fail("/data", fakes::access_denied());
//   security.reads();                              // every folder asked for, in order

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "os/security_source.h"

namespace velaxis::fakes {

class FakeSecuritySource final : public os::SecuritySource {
 public:
  static os::FolderSecurity system_only() {
    using os::AccessEntry;
    return os::FolderSecurity{
        "S-1-5-18",
        std::vector<AccessEntry>{
            {AccessEntry::Kind::allow, "S-1-5-18", os::rights::kFileAllAccess, false, false},
            {AccessEntry::Kind::allow, "S-1-5-32-544", os::rights::kFileAllAccess, false, false},
            {AccessEntry::Kind::allow, "S-1-5-32-545", os::rights::kReadExecute, false, false},
        }};
  }
  // system_only() with another owner.
  static os::FolderSecurity owned_by(std::string sid) {
    auto security = system_only();
    security.owner = std::move(sid);
    return security;
  }

  os::Result<os::FolderSecurity> folder_security(const std::string& path) override {
    std::lock_guard lock(mutex_);
    reads_.push_back(path);
    if (auto failure = failures_.find(path); failure != failures_.end()) return std::unexpected(failure->second);
    if (auto set = folders_.find(path); set != folders_.end()) return set->second;
    return system_only();
  }
  os::Result<std::string> process_account() override {
    std::lock_guard lock(mutex_);
    return account_;
  }

  void set(const std::string& path, os::FolderSecurity security) {
    std::lock_guard lock(mutex_);
    folders_[path] = std::move(security);
  }
  void fail(const std::string& path, os::OsError error) {
    std::lock_guard lock(mutex_);
    failures_[path] = std::move(error);
  }
  void set_account(std::string sid) {
    std::lock_guard lock(mutex_);
    account_ = std::move(sid);
  }
  std::vector<std::string> reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, os::FolderSecurity> folders_;
  std::map<std::string, os::OsError> failures_;
  std::string account_ = "S-1-5-18";
  std::vector<std::string> reads_;
};

}  // namespace velaxis::fakes
