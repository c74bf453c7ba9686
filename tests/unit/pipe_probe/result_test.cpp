/*
 * Pins down the JSON text of a probe result, byte for byte, and the rule by which failures are
 * recorded in it. Rendering can fail, so one function returns the failure and another turns it
 * into a fixed object. Results are built directly here, without running a probe.
 */
#include <gtest/gtest.h>

#include <string>

#include "pipe_probe/result.h"

namespace velaxis::pipe_probe {
namespace {

// The expected texts are raw strings, so the four backslashes in them are four in the JSON,
// standing for two in the pipe name.
TEST(PipeProbeResultJson, KeysInDeclaredOrderOnOneCompactLineWithBackslashesDoubled) {
  PipeProbeResult healthy{.ok = true,
                          .listener_ok = true,
                          .client_connect_ok = true,
                          .roundtrip_ok = true,
                          .timed_out = false,
                          .error_layer = std::nullopt,
                          .error = std::nullopt,
                          .pipe_name = R"(\\.\pipe\VelaxisPipeProbe_4242_0)"};
  EXPECT_EQ(render_json(healthy).value(),
            R"({"ok":true,"listener_ok":true,"client_connect_ok":true,"roundtrip_ok":true,"timed_out":false,)"
            R"("error_layer":null,"error":null,"pipe_name":"\\\\.\\pipe\\VelaxisPipeProbe_4242_0"})");

  // Without a pipe name the field is an empty string, whereas an absent error is null.
  EXPECT_EQ(render_json(busy_result()).value(),
            R"({"ok":false,"listener_ok":false,"client_connect_ok":false,"roundtrip_ok":false,"timed_out":false,)"
            R"("error_layer":"busy","error":"another pipe probe is still running","pipe_name":""})");
  EXPECT_EQ(render_json(join_failure_result()).value(),
            R"({"ok":false,"listener_ok":false,"client_connect_ok":false,"roundtrip_ok":false,"timed_out":false,)"
            R"("error_layer":"join","error":"probe worker join error","pipe_name":""})");
}

TEST(PipeProbeResultJson, TextThatCannotBeWrittenFallsBackToTheFixedObject) {
  PipeProbeResult result;
  // The byte 0xFF cannot occur in UTF-8, so this message has no valid JSON form.
  result.record(kLayerListener, "listener create error: \xFF (os error 5)");
  EXPECT_FALSE(render_json(result).has_value());
  const std::string fallback = render_json_or_fallback(result);
  EXPECT_EQ(fallback, R"({"error":"probe serialize failed"})");
  EXPECT_EQ(fallback.size(), 34u);
}

TEST(PipeProbeResultRecording, FirstFailureWinsLayerAndMessageTogether) {
  PipeProbeResult result;
  result.record(kLayerRoundtrip, "payload mismatch");
  // Dropped whole: taking just the message would pair the roundtrip layer with the text of a
  // timeout.
  result.record(kLayerTimeout, "probe exceeded 1500ms budget");
  EXPECT_EQ(result.error_layer, "roundtrip");
  EXPECT_EQ(result.error, "payload mismatch");
}

}  // namespace
}  // namespace velaxis::pipe_probe
