#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.h"
#include "json/writer.h"

namespace velaxis::pipe_probe {

// Layers of the first recorded failure, as `error_layer` names them.
inline constexpr std::string_view kLayerName = "name";
inline constexpr std::string_view kLayerListener = "listener";
inline constexpr std::string_view kLayerConnect = "connect";
inline constexpr std::string_view kLayerRoundtrip = "roundtrip";
inline constexpr std::string_view kLayerTimeout = "timeout";
inline constexpr std::string_view kLayerBusy = "busy";
inline constexpr std::string_view kLayerJoin = "join";

inline constexpr std::string_view kBusyError = "another pipe probe is still running";
inline constexpr std::string_view kJoinError = "probe worker join error";

// Used in place of the JSON on the startup log line when the result cannot be written.
inline constexpr std::string_view kSerializeFailedText = R"({"error":"probe serialize failed"})";

// The outcome of one probe. Its members are its JSON keys, written in this order.
struct PipeProbeResult {
  bool ok = false;                 // the whole round trip succeeded and the echo matched
  bool listener_ok = false;        // the pipe was created and put into polling-accept mode
  bool client_connect_ok = false;  // the client end opened the pipe
  bool roundtrip_ok = false;       // the echo came back intact
  bool timed_out = false;          // the caller stopped waiting at its budget
  std::optional<std::string> error_layer;
  std::optional<std::string> error;
  std::string pipe_name;  // empty for a "busy" answer

  // The recording rule: only the first failure is kept, layer and message together.
  void record(std::string_view layer, std::string message) {
    if (error_layer) return;
    error_layer = std::string(layer);
    error = std::move(message);
  }

  friend bool operator==(const PipeProbeResult&, const PipeProbeResult&) = default;
};

// Another probe is still running: everything false, nothing else done.
PipeProbeResult busy_result();

// The answer of the /pipe-probe route when the work that ran the probe ended without a result.
PipeProbeResult join_failure_result();

// The compact JSON object, keys in declared order.
std::expected<std::string, json::WriteError> render_json(const PipeProbeResult& result);

// The JSON, or kSerializeFailedText when it cannot be written.
std::string render_json_or_fallback(const PipeProbeResult& result);

}  // namespace velaxis::pipe_probe

template <>
struct velaxis::json::Record<velaxis::pipe_probe::PipeProbeResult> {
  using R = velaxis::pipe_probe::PipeProbeResult;
  static constexpr std::string_view name = "PipeProbeResult";
  static constexpr auto fields =
      std::tuple{field("ok", &R::ok),
                 field("listener_ok", &R::listener_ok),
                 field("client_connect_ok", &R::client_connect_ok),
                 field("roundtrip_ok", &R::roundtrip_ok),
                 field("timed_out", &R::timed_out),
                 field("error_layer", &R::error_layer),
                 field("error", &R::error),
                 field("pipe_name", &R::pipe_name)};
};
