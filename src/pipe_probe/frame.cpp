/*
 * Packs and unpacks length-prefixed frames, and echoes one over a pipe by reading header then
 * payload and sending both back unchanged.
 */
#include "pipe_probe/frame.h"

#include <array>

namespace velaxis::pipe_probe {

std::vector<std::byte> encode_frame(std::span<const std::byte> payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  // Low byte first: a 21-byte payload gets the header 15 00 00 00, making 25 bytes in all.
  std::vector<std::byte> frame{std::byte(n & 0xFF), std::byte((n >> 8) & 0xFF), std::byte((n >> 16) & 0xFF),
                               std::byte((n >> 24) & 0xFF)};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

std::uint32_t decode_frame_length(std::span<const std::byte, kFrameHeaderSize> header) noexcept {
  // Bytes 00 01 00 00 give 256, whatever the machine's own byte order.
  return static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
         static_cast<std::uint32_t>(header[2]) << 16 | static_cast<std::uint32_t>(header[3]) << 24;
}

std::expected<void, std::string> echo_one_frame(os::PipeStream& connection) {
  std::array<std::byte, kFrameHeaderSize> header{};
  if (auto read = connection.read_exact(header); !read) return std::unexpected(read.error().message);
  const std::uint32_t length = decode_frame_length(header);
  // Exactly 65536 still passes; after a refusal the payload is left unread.
  if (length > kMaxFrameLength) {
    return std::unexpected("frame of " + std::to_string(length) + " bytes exceeds the limit of " +
                           std::to_string(kMaxFrameLength));
  }
  std::vector<std::byte> payload(length);
  if (auto read = connection.read_exact(payload); !read) return std::unexpected(read.error().message);
  // Nothing is sent until the whole payload has arrived, so a frame cut short gets no reply.
  if (auto wrote = connection.write_all(header); !wrote) return std::unexpected(wrote.error().message);
  if (auto wrote = connection.write_all(payload); !wrote) return std::unexpected(wrote.error().message);
  return {};
}

}  // namespace velaxis::pipe_probe
