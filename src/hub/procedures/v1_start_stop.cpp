#include "hub/procedures/v1_start_stop.h"

#include <chrono>
#include <optional>
#include <utility>

#include "launcher/held_executable.h"
#include "launcher/spawn.h"
#include "launcher/stderr_mirror.h"
#include "slot/session_prefix.h"

namespace velaxis::hub {

namespace {

// The slot's core goes, and with it any owner record; the ledger stays. The wait has no time
// limit, so that the next core never runs beside this one.
void stop_slot_core(slot::LockedSlot& slot) {
  if (auto child = std::exchange(slot.child(), std::nullopt)) launcher::stop_core(slot.processes(), std::move(*child));
  slot.owner().reset();
}

std::string os_code_text(const std::optional<std::uint32_t>& code) {
  return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

bool stopping(const V1Deps& deps) { return deps.stopping != nullptr && deps.stopping->get().has_value(); }

}  // namespace

GuardVerdict v1_owner_guard(slot::LockedSlot& slot, std::string_view route, log::Sink& log) {
  const auto& owner = slot.owner();
  if (!owner) return GuardVerdict::proceed;
  const auto liveness = process_identity::check_liveness(slot.processes(), owner->owner_process);
  const auto& child = slot.child();
  if (!child) return GuardVerdict::proceed;
  auto exited = slot.processes().try_wait(child->process);
  if (exited && exited->has_value()) return GuardVerdict::proceed;
  // Running, or the test failed: only an owner whose GUI is known to be gone gives way.
  if (liveness == process_identity::ProcessLiveness::gone) return GuardVerdict::proceed;
  // Only the session's prefix, and no pid: every user may read /logs, and the owner's full
  // identity is what another process would present to speak for it.
  log.write("[ipc-out] [w4b] v1 " + std::string(route) + " refused: slot owned by session " +
               slot::session_prefix(owner->session_id));
  return GuardVerdict::refuse;
}

std::string handle_v1_start(const V1Deps& deps, const StartParams& params) {
  // N.B. Held from before the hash until the process exists: nobody can write, delete or rename
  // the file in between, so the file that was verified is the file that runs. The digest is of
  // the held file itself, read through its handle, and the open and the reads together get at
  // most kV1HashBudget: a file that cannot be held and hashed by then counts as unreadable.
  // The service's stop ends the wait too.
  auto held_hash = deps.verifier.hold_and_hash(params.path, kV1HashBudget, deps.stopping);
  const std::string actual = std::move(held_hash.outcome.digest);
  const auto held = std::move(held_hash.held);
  // N.B. Before the refusal: a hash the stop cut short is no verdict on the file.
  if (stopping(deps)) return std::string(kV1StoppingText);
  if (!held || !deps.verifier.digest_matches(actual)) return deps.verifier.digest_refusal_message(actual);
  // The genuine core loads DLLs from its folder: it never runs where another account could put one.
  if (auto refusal = deps.verifier.folder_refusal(*held)) {
    deps.log.write("[ipc-out] [v1-start] " + *refusal);
    return std::move(*refusal);
  }

  auto slot = deps.slot.lock_slot();
  // The wait for the lock may have been long: a stop that came meanwhile finds nothing done.
  if (stopping(deps)) return std::string(kV1StoppingText);
  if (v1_owner_guard(slot, "/start", deps.log) == GuardVerdict::refuse) return std::string(kV1OwnerRefusal);
  stop_slot_core(slot);

  const auto before = deps.clock.monotonic_now();
  auto spawned = launcher::spawn_core(deps.processes, *held, params.arg);
  if (!spawned) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(deps.clock.monotonic_now() - before);
    slot.release();
    auto& error = spawned.error();
    // The bare text stays in the recent lines only; the tagged line reaches helper.log.
    deps.log.write(error.text);
    deps.log.write("[ipc-out] [v1-start] spawn failed os_code=" + os_code_text(error.os_code) +
                      " elapsed_ms=" + std::to_string(elapsed.count()) + ": " + error.text);
    return std::move(error.text);
  }
  slot.child() = std::move(*spawned);
  launcher::start_stderr_mirror(*slot.child(), deps.processes, deps.clock, deps.threads, deps.log);
  return {};
}

std::string handle_v1_stop(const V1Deps& deps) {
  auto slot = deps.slot.lock_slot();
  if (stopping(deps)) return std::string(kV1StoppingText);
  if (v1_owner_guard(slot, "/stop", deps.log) == GuardVerdict::refuse) return std::string(kV1OwnerRefusal);
  stop_slot_core(slot);
  return {};
}

}  // namespace velaxis::hub
