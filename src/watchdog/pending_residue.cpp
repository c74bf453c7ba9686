/*
 * Lets a suspicion count only once a later check repeats it: the first call stores user, text and
 * time, and a matching call after the window consumes the record.
 */
#include "watchdog/pending_residue.h"

namespace velaxis::watchdog {

bool PendingResidue::confirm_or_record(std::string_view sid, std::string_view proxy_server,
                                       std::chrono::steady_clock::time_point now,
                                       std::chrono::steady_clock::duration window) {
  std::lock_guard lock(mutex_);
  if (record_ && record_->sid == sid && record_->proxy_server == proxy_server && now >= record_->since &&
      now - record_->since >= window) {
    record_.reset();
    return true;
  }
  // A matching call that comes too early restarts the wait: with a 30 s window, a record from 100
  // s asked about at 129 s confirms only from 159 s on.
  record_ = ResidueRecord{std::string(sid), std::string(proxy_server), now};
  return false;
}

void PendingResidue::forget(std::string_view sid) {
  std::lock_guard lock(mutex_);
  if (record_ && record_->sid == sid) record_.reset();
}

void PendingResidue::clear() {
  std::lock_guard lock(mutex_);
  record_.reset();
}

std::optional<ResidueRecord> PendingResidue::current() const {
  std::lock_guard lock(mutex_);
  return record_;
}

}  // namespace velaxis::watchdog
