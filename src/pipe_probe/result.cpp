/*
 * Builds the fixed answers for probes that gave no result, using the same first-failure rule as
 * real ones, and renders results as JSON.
 */
#include "pipe_probe/result.h"

namespace velaxis::pipe_probe {

PipeProbeResult busy_result() {
  PipeProbeResult result;
  result.record(kLayerBusy, std::string(kBusyError));
  return result;
}

PipeProbeResult join_failure_result() {
  PipeProbeResult result;
  result.record(kLayerJoin, std::string(kJoinError));
  return result;
}

std::expected<std::string, json::WriteError> render_json(const PipeProbeResult& result) {
  return json::write_record(result);
}

std::string render_json_or_fallback(const PipeProbeResult& result) {
  auto text = render_json(result);
  if (!text) return std::string(kSerializeFailedText);
  // Without the move the string would be copied out of the expected.
  return std::move(*text);
}

}  // namespace velaxis::pipe_probe
