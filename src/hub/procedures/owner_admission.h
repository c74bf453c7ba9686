#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hub/procedures/admission_refusal.h"
#include "hub/procedures/owner_answer.h"
#include "log/sink.h"
#include "os/process_identity.h"
#include "os/processes.h"
#include "os/tcp_peers.h"

namespace velaxis::hub {

// Generations at or above this are refused: a request could otherwise retire a GUI process's
// whole generation space in one go (2^64 - 1), and no GUI ever counts this far.
inline constexpr std::uint64_t kGenerationLimit = std::uint64_t{1} << 53;

// The decision word of the gate's refusals.
inline constexpr std::string_view kAdmissionRefusal = "AdmissionRefusal";

// Who an owner request says it speaks for.
struct OwnerClaim {
  std::string_view session_id;
  os::ProcessIdentity owner;  // the GUI process it names
  std::uint64_t generation = 0;
};

struct AdmissionVerdict {
  std::optional<AdmissionRefusal> refusal;  // absent: admitted
  std::optional<std::uint32_t> peer_pid;    // the process at the other end, when known
};

struct AdmissionDeps {
  os::TcpPeers& peers;
  os::Processes& processes;
  // Test flavour only (the release build cannot have it): a connection the system lists without
  // naming its owner counts as the claimed owner's own. Wine names no owner for any connection.
  bool trust_unreported_peer = false;
};

// Decides whether the process at the other end of `ends` may speak for the claimed owner: the
// owner process itself, or a process of the same user (token user SID). A claimed owner that no
// longer runs (no process with its pid and creation time) is let through: the procedures refuse
// or treat it as they treat a gone owner, and a gone process holds nothing that is not open to
// every requester. Whatever cannot be determined refuses.
AdmissionVerdict admit_owner_request(const AdmissionDeps& deps, const OwnerClaim& claim, const os::TcpEnds& ends);

// The owner-route gate: runs admit_owner_request and, for a refusal, logs its decision record
// (naming the peer's pid) and gives the answer the route sends instead of running its procedure.
class OwnerAdmission {
 public:
  OwnerAdmission(AdmissionDeps deps, log::Sink& log, std::uint64_t epoch)
      : deps_(deps), log_(log), epoch_(epoch) {}

  // nullopt: the request may go on to its procedure.
  std::optional<OwnerAnswer> refuse(std::string_view route, const OwnerClaim& claim, const os::TcpEnds& ends) const;

 private:
  AdmissionDeps deps_;
  log::Sink& log_;
  std::uint64_t epoch_;
};

}  // namespace velaxis::hub
