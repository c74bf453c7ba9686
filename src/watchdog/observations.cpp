/*
 * Keeps one Observation per SID behind a mutex; lookup returns a copy, so a caller can go on using
 * it after the lock is released, even if another thread then replaces the entry.
 */
#include "watchdog/observations.h"

namespace velaxis::watchdog {

std::chrono::steady_clock::time_point last_sign_of_life(const Observation& observation) {
  if (observation.core_alive_at && *observation.core_alive_at > observation.observed_at) return *observation.core_alive_at;
  return observation.observed_at;
}

void Observations::record(std::string_view sid, Observation observation) {
  std::lock_guard lock(mutex_);
  // The whole entry is replaced, so an earlier core_alive_at is gone unless the new observation
  // brings one.
  table_.insert_or_assign(std::string(sid), std::move(observation));
}

std::optional<Observation> Observations::lookup(std::string_view sid) const {
  std::lock_guard lock(mutex_);
  auto it = table_.find(sid);
  if (it == table_.end()) return std::nullopt;
  return it->second;
}

void Observations::remove(std::string_view sid) {
  std::lock_guard lock(mutex_);
  if (auto it = table_.find(sid); it != table_.end()) table_.erase(it);
}

void Observations::mark_core_alive(std::string_view sid, std::chrono::steady_clock::time_point at) {
  std::lock_guard lock(mutex_);
  if (auto it = table_.find(sid); it != table_.end()) it->second.core_alive_at = at;
}

}  // namespace velaxis::watchdog
