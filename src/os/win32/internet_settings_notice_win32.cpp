#include <windows.h>
#include <wininet.h>

#include "os/internet_settings_notice.h"

namespace velaxis::os {
namespace {

class Win32InternetSettingsNotice final : public InternetSettingsNotice {
 public:
  void settings_changed() override {
    static_cast<void>(::InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0));
    static_cast<void>(::InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0));
  }
};

}  // namespace

InternetSettingsNotice& system_internet_settings_notice() {
  // Never destroyed: detached threads (stderr mirrors, abandoned hashes) may still use it while
  // the process runs its static destructors.
  static auto* const notice = new Win32InternetSettingsNotice;
  return *notice;
}

}  // namespace velaxis::os
