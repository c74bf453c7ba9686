/*
 * Switches one user's proxy off by writing ProxyEnable, sends the settings notice, closes the key,
 * logs, and last has the marker deleted. A failed open and a failed write share one exit, which
 * returns false before the marker is touched.
 */
#include "watchdog/proxy_cleanup.h"

#include <string>

#include "watchdog/proxy_settings.h"

namespace velaxis::watchdog {

ProxyCleanup::ProxyCleanup(os::Registry& registry, os::InternetSettingsNotice& notice, MarkerDeleter delete_marker,
                           os::Clock& clock, log::Sink& log)
    : registry_(registry),
      notice_(notice),
      delete_marker_(std::move(delete_marker)),
      clock_(clock),
      log_(log) {}

bool ProxyCleanup::clear_proxy(std::string_view sid, std::optional<std::int64_t> pid,
                               std::chrono::steady_clock::time_point observed_at, std::string_view label) {
  // A monotonic clock that reads earlier than observed_at counts as no time elapsed.
  const auto elapsed = clock_.monotonic_now() - observed_at;
  const auto ms = elapsed.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  const std::string pid_text = pid ? std::to_string(*pid) : "?";

  std::optional<os::OsError> failure;
  auto key = registry_.open_users_key(internet_settings_key(sid), os::RegistryAccess::set);
  if (!key) {
    failure = key.error();
  } else {
    auto written = (*key)->set_dword("ProxyEnable", 0);
    if (written) {
      // Sent only after the new value is in the registry, so that a program reading the settings
      // in response finds it there.
      notice_.settings_changed();
    } else {
      failure = written.error();
    }
    // This resets the pointer held inside `key`; otherwise the key would stay open until the
    // function returns, through the marker's deletion.
    key->reset();  // closed whether the write succeeded or not, before anything else happens
  }
  if (failure) {
    log_.write("cleanup failed (" + std::string(label) + ") pid=" + pid_text + ": " + failure->message);
    return false;
  }
  log_.write("cleaned ProxyEnable=0 (" + std::string(label) + "): observed alive " + std::to_string(ms) + "ms ago pid=" +
       pid_text);
  // Calling an empty std::function would throw, so an empty deleter just skips this step.
  if (delete_marker_) delete_marker_();
  return true;
}

}  // namespace velaxis::watchdog
