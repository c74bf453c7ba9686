/*
 * Hands the GUI's file operations to the workers, so that a stalled file delays a waiting
 * coroutine no longer than their bound.
 */
#include "watchdog/gui_file_access.h"

#include <optional>
#include <string>

namespace velaxis::watchdog {

boost::asio::awaitable<LockState> GuiFileAccess::probe_gui_lock(std::string_view sid) {
  // The job can still run after the caller has given up, so it owns a copy of the sid instead of
  // the view.
  std::function<LockState()> job = [&files = files_, sid = std::string(sid)] { return files.probe_gui_lock(sid); };
  const std::optional<LockState> state = co_await workers_.run(std::move(job));
  // A job that was refused or threw is reported as timed_out too.
  co_return state.value_or(LockState::timed_out);
}

boost::asio::awaitable<std::optional<Observation>> GuiFileAccess::read_owner_marker(std::string_view sid) {
  const std::string user(sid);
  std::function<std::optional<std::string>()> job = [&files = files_] { return files.read_marker(); };
  const std::optional<std::optional<std::string>> content = co_await workers_.run(std::move(job));
  // The outer optional is empty when the job gave no result in time, the inner one when the read
  // returned nothing.
  if (!content || !*content) co_return std::nullopt;
  // Called here and not in the job, so a read that finishes too late never reaches take_marker.
  co_return files_.take_marker(user, **content);
}

void GuiFileAccess::delete_marker() {
  workers_.start([&files = files_] { files.delete_marker(); });
}

}  // namespace velaxis::watchdog
