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
  static PosixInternetSettingsNotice notice;
  return notice;
}

}  // namespace velaxis::os
