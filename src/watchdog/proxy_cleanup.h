#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "log/sink.h"
#include "os/clock.h"
#include "os/internet_settings_notice.h"
#include "os/registry.h"
#include "watchdog/gui_files.h"

namespace velaxis::watchdog {

// The one change the watchdog ever makes: the user's ProxyEnable set to 0 (REG_DWORD, four
// bytes), nothing else under the key written, created or deleted.
class ProxyCleanup {
 public:
  // Deletes proxy_owner.json; its failures are ignored, and it need not finish before returning.
  using MarkerDeleter = std::function<void()>;

  ProxyCleanup(os::Registry& registry, os::InternetSettingsNotice& notice, MarkerDeleter delete_marker,
               os::Clock& clock, log::Sink& log);

  // clear_proxy: true when ProxyEnable was written. The outcome is logged either way. On
  // success WinINet is told and the GUI's marker is deleted; on failure the marker stays, so a
  // later round may try again. `label` is "direct" or "after-confirmation" and is only printed.
  bool clear_proxy(std::string_view sid, std::optional<std::int64_t> pid,
                   std::chrono::steady_clock::time_point observed_at, std::string_view label);

 private:
  os::Registry& registry_;
  os::InternetSettingsNotice& notice_;
  MarkerDeleter delete_marker_;
  os::Clock& clock_;
  log::Sink& log_;
};

}  // namespace velaxis::watchdog
