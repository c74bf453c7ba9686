/*
 * Checks that the process behind a TCP connection may speak for the GUI process an owner request
 * names, and turns a refusal into an answer and a log record. OwnerAdmission::refuse calls
 * admit_owner_request, which first runs the peer check and only then looks at the generation. The
 * peer check goes from the connection to a pid, from the pid to an open handle, and from the
 * handle to an identity or a user that it compares with the claim.
 */
#include "hub/procedures/owner_admission.h"

#include "hub/procedures/decision_record.h"

namespace velaxis::hub {

std::string_view to_string(AdmissionRefusal refusal) noexcept {
  switch (refusal) {
    case AdmissionRefusal::peerUnknown: return "peerUnknown";
    case AdmissionRefusal::otherUser: return "otherUser";
    case AdmissionRefusal::generationOutOfRange: return "generationOutOfRange";
  }
  return "peerUnknown";
}

namespace {

constexpr auto kQuery = os::ProcessAccess::query_limited;

// What the claimed owner turned out to be.
enum class Owner { gone, runs_as, unknown };

struct OwnerUser {
  // Starting as unknown makes a bare {} mean "could not be determined", which refuses the request.
  Owner kind = Owner::unknown;
  std::string user;
};

OwnerUser claimed_owner_user(os::Processes& processes, const OwnerClaim& claim) {
  auto owner = processes.open(claim.owner.pid, kQuery);
  // Only a pid that does not exist proves the owner gone. Any other failure to open it must stay
  // unknown, because gone admits the peer and unknown refuses it.
  if (!owner) return {os::is_no_such_process(owner.error()) ? Owner::gone : Owner::unknown, {}};
  auto created = processes.creation_time(*owner);
  if (!created) return {};
  // The pid is some other process's now.
  if (*created != claim.owner.start_time) return {Owner::gone, {}};
  auto user = processes.user(*owner);
  if (!user) return {};
  return {Owner::runs_as, std::move(*user)};
}

std::optional<AdmissionRefusal> peer_refusal(const AdmissionDeps& deps, const OwnerClaim& claim,
                                             const os::TcpEnds& ends, std::optional<std::uint32_t>& peer_pid) {
  auto listed = deps.peers.peer(ends);
  if (!listed || !listed->listed) return AdmissionRefusal::peerUnknown;
  if (!listed->pid) {
    if (deps.trust_unreported_peer) return std::nullopt;
    return AdmissionRefusal::peerUnknown;
  }
  // Handed out before the remaining checks, so a refusal further down can still name the peer in
  // its record.
  peer_pid = listed->pid;

  auto peer = deps.processes.open(*listed->pid, kQuery);
  if (!peer) return AdmissionRefusal::peerUnknown;
  // N.B. Asked again once the handle is open: until then the pid could have been given to
  // another process. Now that it is held it cannot, so the same answer means this handle is the
  // socket's owner.
  auto again = deps.peers.peer(ends);
  if (!again || !again->listed) return AdmissionRefusal::peerUnknown;
  // With 4120 at the first reading, 5000 at the second refuses in every build, and no pid at the
  // second passes only with trust_unreported_peer.
  if (again->pid != listed->pid) {
    // Wine names the owner at one reading and not at the next: only a build that trusts an
    // unnamed owner lets that pass.
    if (again->pid || !deps.trust_unreported_peer) return AdmissionRefusal::peerUnknown;
  }

  auto peer_created = deps.processes.creation_time(*peer);
  // Pid and creation time must both match for the peer to be the owner itself. A creation time
  // that cannot be read does not refuse yet: the comparison of users below decides.
  if (peer_created && os::ProcessIdentity{*listed->pid, *peer_created} == claim.owner) return std::nullopt;

  // Comes before the look at the claimed owner, so a peer whose user cannot be read is refused
  // even if that owner is gone.
  auto peer_user = deps.processes.user(*peer);
  if (!peer_user) return AdmissionRefusal::peerUnknown;
  const auto owner = claimed_owner_user(deps.processes, claim);
  switch (owner.kind) {
    case Owner::gone: return std::nullopt;
    case Owner::unknown: return AdmissionRefusal::peerUnknown;
    case Owner::runs_as: break;
  }
  if (owner.user != *peer_user) return AdmissionRefusal::otherUser;
  return std::nullopt;
}

}  // namespace

AdmissionVerdict admit_owner_request(const AdmissionDeps& deps, const OwnerClaim& claim, const os::TcpEnds& ends) {
  AdmissionVerdict verdict;
  verdict.refusal = peer_refusal(deps, claim, ends, verdict.peer_pid);
  // A peer refusal takes precedence over this one. The limit itself is refused: 9007199254740991
  // passes, 9007199254740992 does not.
  if (!verdict.refusal && claim.generation >= kGenerationLimit) verdict.refusal = AdmissionRefusal::generationOutOfRange;
  return verdict;
}

std::optional<OwnerAnswer> OwnerAdmission::refuse(std::string_view route, const OwnerClaim& claim,
                                                  const os::TcpEnds& ends) const {
  const auto verdict = admit_owner_request(deps_, claim, ends);
  if (!verdict.refusal) return std::nullopt;
  auto answer = answer_with_reason(OwnerStatus::notPermitted, epoch_, *verdict.refusal);
  // The gate never looks at the slot, so the record says it was not examined, and no termination
  // or spawn error can exist yet.
  log_owner_decision(log_, DecisionRecord{
                               .route = route,
                               .decision = kAdmissionRefusal,
                               .status = answer.status,
                               .reason = answer.reason,
                               .session_id = std::string(claim.session_id),
                               .owner_pid = claim.owner.pid,
                               .owner_start_time = claim.owner.start_time,
                               .generation = claim.generation,
                               .boot_epoch = epoch_,
                               .takeover = std::nullopt,
                               .identity_unavailable = std::nullopt,
                               .stop = std::nullopt,
                               .slot = slot::SlotNotExamined{},
                               .spawn_error = std::nullopt,
                               .peer = DecisionPeer{verdict.peer_pid},
                           });
  return answer;
}

}  // namespace velaxis::hub
