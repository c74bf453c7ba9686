#pragma once

// Counts the WinINet notifications a test's code under test sent.

#include <atomic>

#include "os/internet_settings_notice.h"

namespace velaxis::fakes {

class FakeInternetSettingsNotice final : public os::InternetSettingsNotice {
 public:
  void settings_changed() override { ++count_; }
  int count() const { return count_.load(); }

 private:
  std::atomic<int> count_{0};
};

}  // namespace velaxis::fakes
