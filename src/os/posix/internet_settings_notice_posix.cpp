#include "os/internet_settings_notice.h"

namespace velaxis::os {
namespace {

// There is no WinINet natively and nothing to tell.
class PosixInternetSettingsNotice final : public InternetSettingsNotice {
 public:
  void settings_changed() override {}
};

}  // namespace

InternetSettingsNotice& system_internet_settings_notice() {
  // Never destroyed: detached threads (stderr mirrors, abandoned hashes) may still use it while
  // the process runs its static destructors.
  static auto* const notice = new PosixInternetSettingsNotice;
  return *notice;
}

}  // namespace velaxis::os
