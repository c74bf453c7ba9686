#include "guikit/requests.h"

#include <tuple>

#include "guikit/core_identity_record.h"
#include "json/record.h"
#include "json/writer.h"

namespace velaxis::guikit {
namespace {

struct StartBody {
  std::string path;
  std::string arg;
  std::string sessionId;
  std::uint32_t ownerPid = 0;
  std::uint64_t ownerStartTime = 0;
  std::uint64_t ownerGeneration = 0;
  std::uint64_t expectedHelperBootEpoch = 0;
  std::optional<CoreIdentity> staleCore;
};

struct StopBody {
  std::string sessionId;
  std::uint32_t ownerPid = 0;
  std::uint64_t ownerStartTime = 0;
  std::uint64_t ownerGeneration = 0;
  std::uint64_t expectedHelperBootEpoch = 0;
  std::optional<CoreIdentity> core;
};

}  // namespace
}  // namespace velaxis::guikit

namespace velaxis::json {

template <>
struct Record<guikit::StartBody> {
  using B = guikit::StartBody;
  static constexpr std::string_view name = "OwnerStartParams";
  static constexpr auto fields =
      std::tuple{field("path", &B::path), field("arg", &B::arg), field("sessionId", &B::sessionId),
                 field("ownerPid", &B::ownerPid), field("ownerStartTime", &B::ownerStartTime),
                 field("ownerGeneration", &B::ownerGeneration),
                 field("expectedHelperBootEpoch", &B::expectedHelperBootEpoch), field("staleCore", &B::staleCore)};
};

template <>
struct Record<guikit::StopBody> {
  using B = guikit::StopBody;
  static constexpr std::string_view name = "OwnerStopParams";
  static constexpr auto fields =
      std::tuple{field("sessionId", &B::sessionId), field("ownerPid", &B::ownerPid),
                 field("ownerStartTime", &B::ownerStartTime), field("ownerGeneration", &B::ownerGeneration),
                 field("expectedHelperBootEpoch", &B::expectedHelperBootEpoch), field("core", &B::core)};
};

}  // namespace velaxis::json

namespace velaxis::guikit {

std::optional<std::string> owner_start_body(const Requester& who, const std::string& path, const std::string& arg,
                                            const std::optional<CoreIdentity>& stale) {
  auto text = json::write_record(StartBody{path, arg, who.session_id, who.pid, who.start_time, who.generation,
                                           who.expected_epoch, stale});
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> owner_stop_body(const Requester& who, const std::optional<CoreIdentity>& core) {
  auto text = json::write_record(
      StopBody{who.session_id, who.pid, who.start_time, who.generation, who.expected_epoch, core});
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace velaxis::guikit
