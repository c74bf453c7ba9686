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

  friend bool operator==(const Observation&, const Observation&) = default;
};

// The observations table: one per process, from SID text to Observation, never persisted. Its
// lock is held only inside these calls, never across file or registry work.
class Observations {
 public:
  void record(std::string_view sid, Observation observation);
  std::optional<Observation> lookup(std::string_view sid) const;
  void remove(std::string_view sid);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Observation, std::less<>> table_;
};

}  // namespace velaxis::watchdog
