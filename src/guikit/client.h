#pragma once

// The owner protocol as one GUI process speaks it: its identity, the boot epoch it has learnt,
// its generation and the core the service started for it. Requests go through a Transport.
//
// The rules it keeps, so that a GUI need not:
// - every 64-bit number stays a 64-bit integer, from the FILETIME it read to the JSON it sends;
// - the epoch is learnt from /ping (first, when none is known) and from every answer, so that the
//   request after an "epochMismatch" is built against the current run;
// - the generation starts at 1, moves on after every owner-stop the service took (it retires the
//   generation it was sent) and after a "staleRejected" without reason; a caller asks for a
//   fresh core (a takeover of its own) with `fresh`;
// - the core of a "started" answer is kept: owner-stop names it, and once the epoch has changed
//   owner-start names it as the stale core, so a core left by an earlier run is reclaimed first.

#include <cstdint>
#include <optional>
#include <string>

#include "guikit/answer.h"
#include "guikit/requests.h"
#include "guikit/transport.h"
#include "guikit/velaxis_gui.h"

namespace velaxis::guikit {

struct ClientSettings {
  std::string session_id;
  std::chrono::milliseconds ping_timeout{VX_GUI_PING_TIMEOUT_MS};
  std::chrono::milliseconds owner_start_timeout{VX_GUI_OWNER_START_TIMEOUT_MS};
  std::chrono::milliseconds owner_stop_timeout{VX_GUI_OWNER_STOP_TIMEOUT_MS};
};

struct SelfIdentity {
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;
};

struct PingResult {
  std::uint64_t epoch = 0;
  std::string digest;
};

// One owner request's outcome. `http_status` and `body` are set whenever a reply arrived;
// `answer` when it was a 200 the kit could read.
struct Exchange {
  vx_gui_result result = VX_GUI_OK;
  unsigned http_status = 0;
  std::string body;
  std::optional<OwnerAnswer> answer;
  std::string error;
};

class Client {
 public:
  Client(Transport& transport, ClientSettings settings, SelfIdentity self);

  vx_gui_result ping(PingResult& out, std::string& error);
  Exchange owner_start(const std::string& path, const std::string& arg, const std::optional<CoreIdentity>& stale,
                       bool fresh);
  Exchange owner_stop();

  const SelfIdentity& self() const { return self_; }
  std::uint64_t epoch() const { return epoch_; }
  std::uint64_t generation() const { return generation_; }
  const std::optional<CoreIdentity>& core() const { return core_; }

  // A core from an earlier process of this GUI, of whatever run; nothing forgets the kept one.
  void restore_core(std::optional<CoreIdentity> core) {
    core_ = std::move(core);
    core_epoch_ = 0;
  }
  void set_identity(SelfIdentity self) { self_ = self; }
  void set_epoch(std::uint64_t epoch) { epoch_ = epoch; }
  void set_generation(std::uint64_t generation) { generation_ = generation; }

 private:
  Requester requester() const;
  Exchange send(const std::string& target, std::string body, std::chrono::milliseconds timeout);
  // Pings when no epoch is known; false (with `failed` filled) when that fails.
  bool ensure_epoch(Exchange& failed);

  Transport& transport_;
  ClientSettings settings_;
  SelfIdentity self_;
  std::uint64_t epoch_ = 0;
  std::uint64_t generation_ = 1;
  std::optional<CoreIdentity> core_;
  std::uint64_t core_epoch_ = 0;  // the run that started core_; 0 for a restored one
};

// The decimal text of a u64 without sign, blanks or leading zeros, as the epoch header carries it.
std::optional<std::uint64_t> parse_epoch_header(std::string_view text);

}  // namespace velaxis::guikit
