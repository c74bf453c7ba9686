#pragma once

namespace velaxis::os {

// Tells WinINet in this process that the proxy settings changed, so that it rereads them:
// INTERNET_OPTION_SETTINGS_CHANGED, then INTERNET_OPTION_REFRESH. Their results are not
// examined (WinINet is documented as unsupported inside services). Natively nothing happens.
class InternetSettingsNotice {
 public:
  virtual ~InternetSettingsNotice() = default;
  virtual void settings_changed() = 0;
};

InternetSettingsNotice& system_internet_settings_notice();

}  // namespace velaxis::os
