#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/named_pipes.h"

namespace velaxis::pipe_probe {

// What the probe's client sends and expects back: one frame of 21 ASCII bytes.
inline constexpr std::string_view kProbePayload = "QUILLON-PIPE-PROBE-v1";

// The longest payload a frame may carry. A length field above it is refused before anything is
// allocated for it: the 32-bit field could otherwise ask for 4 GiB.
inline constexpr std::uint32_t kMaxFrameLength = 64 * 1024;

inline constexpr std::size_t kFrameHeaderSize = 4;

// A frame: the payload length as unsigned 32-bit little-endian, then the payload.
std::vector<std::byte> encode_frame(std::span<const std::byte> payload);

std::uint32_t decode_frame_length(std::span<const std::byte, kFrameHeaderSize> header) noexcept;

// The echo side's work on a connected instance: reads one frame and writes the same frame
// back. The failure text says why it stopped (a transfer that failed, or a frame too long).
std::expected<void, std::string> echo_one_frame(os::PipeStream& connection);

}  // namespace velaxis::pipe_probe
