#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velaxis::watchdog {

// A residue suspected at one check and awaiting its confirmation: whose, which ProxyServer text
// was read then, and when.
struct ResidueRecord {
  std::string sid;
  std::string proxy_server;
  std::chrono::steady_clock::time_point since;

  friend bool operator==(const ResidueRecord&, const ResidueRecord&) = default;
};

// The one pending residue of the process (not one per user). Its lock is held only inside these
// calls, never across a wait or a registry or file operation.
class PendingResidue {
 public:
  // Clears the record and answers true when it is this user's, for this ProxyServer text, and
  // at least `window` old at `now`; otherwise replaces it with {sid, proxy_server, now} and
  // answers false. A clock reading earlier than the record's instant never confirms it.
  bool confirm_or_record(std::string_view sid, std::string_view proxy_server, std::chrono::steady_clock::time_point now,
                         std::chrono::steady_clock::duration window);

  // Clears the record when it belongs to `sid`.
  void forget(std::string_view sid);

  // Clears the record whoever it belongs to.
  void clear();

  std::optional<ResidueRecord> current() const;

 private:
  mutable std::mutex mutex_;
  std::optional<ResidueRecord> record_;
};

}  // namespace velaxis::watchdog
