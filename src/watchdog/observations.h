#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velaxis::watchdog {

// What the watchdog last saw of a live GUI for one user.
struct Observation {
  std::optional<std::int64_t> pid;
  std::string proxy_server;
  std::string host;
  std::uint16_t port = 0;
  std::chrono::steady_clock::time_point observed_at;
  // The last check that found a port of this proxy answering while the core in the service's
  // slot was still running: the GUI is gone but its core serves, so the observation has not
  // aged. Its age counts from the later of the two.
  std::optional<std::chrono::steady_clock::time_point> core_alive_at;

  friend bool operator==(const Observation&, const Observation&) = default;
};

// Since when an Observation ages: the GUI's last sighting, or later, its core's.
std::chrono::steady_clock::time_point last_sign_of_life(const Observation& observation);

// The observations table: one per process, from SID text to Observation, never persisted. Its
// lock is held only inside these calls, never across file or registry work.
class Observations {
 public:
  void record(std::string_view sid, Observation observation);
  std::optional<Observation> lookup(std::string_view sid) const;
  void remove(std::string_view sid);
  // Sets core_alive_at of the user's Observation, if there is one.
  void mark_core_alive(std::string_view sid, std::chrono::steady_clock::time_point at);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Observation, std::less<>> table_;
};

}  // namespace velaxis::watchdog
