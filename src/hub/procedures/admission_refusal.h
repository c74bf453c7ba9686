#pragma once

#include <cstdint>
#include <string_view>

namespace velaxis::hub {

// Why an owner request was not let through to its procedure.
enum class AdmissionRefusal : std::uint8_t {
  peerUnknown,           // which process sent it, or which user that process or the owner runs as, is unknown
  otherUser,             // it came from a process of another user than the claimed owner
  generationOutOfRange,  // ownerGeneration is kGenerationLimit or more
};

// "peerUnknown", "otherUser", "generationOutOfRange": the reason words of the answer.
std::string_view to_string(AdmissionRefusal refusal) noexcept;

}  // namespace velaxis::hub
