#pragma once

// An owner-protocol answer as the kit hands it to the GUI: the words as enums (and as sent, for
// words a newer service may add), every member typed, 64-bit numbers kept whole.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "guikit/velaxis_gui.h"
#include "owner_protocol/core_identity_record.h"

namespace velaxis::guikit {

// A core as the protocol names it: pid, creation time, canonical path.
using CoreIdentity = owner_protocol::CoreIdentityRecord;

struct OwnerAnswer {
  std::string status;
  std::optional<std::uint64_t> helper_boot_epoch;
  std::optional<std::string> reason;
  std::optional<CoreIdentity> core;
  std::optional<bool> idempotent;
  std::optional<std::string> session_id;
  std::optional<std::string> error;
  std::optional<std::int64_t> os_error_code;
  std::optional<std::string> actual_sha256;
  std::optional<std::string> stale_core_disposition;

  friend bool operator==(const OwnerAnswer&, const OwnerAnswer&) = default;
};

// A 200 body of /owner-start or /owner-stop; the error is the JSON reader's message.
std::expected<OwnerAnswer, std::string> decode_owner_answer(std::string_view body);

vx_gui_status status_of(std::string_view word);
vx_gui_reason reason_of(const std::optional<std::string>& word);

// What a GUI does next on this answer.
vx_gui_next_step next_step(const OwnerAnswer& answer);

}  // namespace velaxis::guikit
