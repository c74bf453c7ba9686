/*
 * Checks the wire format, a four-byte length and then the payload, and the echo side that answers
 * one such frame. The echo cases run on a single thread over a fake pipe: the client writes
 * everything it will send, and only then does the echo read it. Each case ends either with the
 * same frame back at the client or with an error text from the echo.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fakes/fake_named_pipes.h"
#include "pipe_probe/frame.h"

namespace velaxis::pipe_probe {
namespace {

std::vector<std::byte> bytes(std::string_view text) {
  const auto* p = reinterpret_cast<const std::byte*>(text.data());
  return {p, p + text.size()};
}

TEST(PipeFrame, LengthIsLittleEndianBeforeThePayload) {
  const auto frame = encode_frame(bytes(kProbePayload));
  // Four bytes of length and the 21 of the payload.
  ASSERT_EQ(frame.size(), 25u);
  EXPECT_EQ(frame[0], std::byte{21});
  EXPECT_EQ(frame[1], std::byte{0});
  EXPECT_EQ(frame[2], std::byte{0});
  EXPECT_EQ(frame[3], std::byte{0});
  EXPECT_EQ(std::memcmp(frame.data() + 4, kProbePayload.data(), kProbePayload.size()), 0);
  // Four different bytes show any swap in the order, and the top bit of the last one shows that
  // the length is read as unsigned.
  const std::byte header[4] = {std::byte{0x01}, std::byte{0x02}, std::byte{0x03}, std::byte{0x84}};
  EXPECT_EQ(decode_frame_length(std::span<const std::byte, 4>(header)), 0x84030201u);
}

// The echo side through a fake connection: the client sends `sent`, the echo answers or refuses.
struct EchoCase {
  std::uint32_t length;
  bool echoed;
};

TEST(PipeEcho, AnswersFramesUpTo64KiBAndRefusesLongerOnesBeforeReadingThem) {
  constexpr EchoCase kCases[] = {{0, true}, {21, true}, {kMaxFrameLength, true}, {kMaxFrameLength + 1, false},
                                 {0xFFFFFFFF, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.length);
    fakes::FakeNamedPipes pipes;
    const std::string name = R"(\\.\pipe\echo)";
    auto server = pipes.create_instance(name, os::PipeInstanceKind::first).value();
    auto client = pipes.open_client(name).value();
    // Only the header and at most the bound are sent: a refused frame is never waited for.
    const std::size_t body = std::min<std::size_t>(c.length, kMaxFrameLength);
    // For 65537 the body stays at 65536 bytes, and the header is then overwritten with the longer
    // length.
    std::vector<std::byte> frame = encode_frame(std::vector<std::byte>(body, std::byte{'x'}));
    std::memcpy(frame.data(), &c.length, 4);  // the builds are little-endian, as the frame is
    ASSERT_TRUE(client->write_all(frame));

    auto echoed = echo_one_frame(*server);
    EXPECT_EQ(echoed.has_value(), c.echoed);
    if (c.echoed) {
      std::vector<std::byte> back(frame.size());
      ASSERT_TRUE(client->read_exact(back));
      EXPECT_EQ(back, frame);
    } else {
      EXPECT_EQ(echoed.error(), "frame of " + std::to_string(c.length) + " bytes exceeds the limit of 65536");
    }
  }
}

TEST(PipeEcho, AClientThatClosesMidFrameEndsTheEchoWithTheReadFailure) {
  fakes::FakeNamedPipes pipes;
  const std::string name = R"(\\.\pipe\echo)";
  auto server = pipes.create_instance(name, os::PipeInstanceKind::first).value();
  auto client = pipes.open_client(name).value();
  auto frame = encode_frame(bytes(kProbePayload));
  // The whole header and 6 of the 21 payload bytes: the length is accepted and the payload read
  // comes up short.
  frame.resize(10);
  ASSERT_TRUE(client->write_all(frame));
  // Closed before the echo runs, so its read meets the end of the pipe instead of waiting for the
  // other 15 bytes.
  client.reset();
  auto echoed = echo_one_frame(*server);
  ASSERT_FALSE(echoed);
  EXPECT_EQ(echoed.error(), fakes::pipe_error(109).message);
}

}  // namespace
}  // namespace velaxis::pipe_probe
