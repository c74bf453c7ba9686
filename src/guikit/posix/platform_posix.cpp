// The native build stands in for Windows only so that the kit's logic is tested under the
// sanitizers: the "SID" is made of the uid, ProgramData is the environment's.
#include <unistd.h>

#include "guikit/platform.h"
#include "os/current_process.h"
#include "os/environment.h"
#include "os/processes.h"

namespace velaxis::guikit {

std::expected<SelfIdentity, std::string> read_self_identity() {
  auto& processes = os::system_processes();
  const auto pid = os::current_process_id();
  auto self = processes.open(pid, os::ProcessAccess::query_limited);
  if (!self) return std::unexpected("opening this process: " + self.error().message);
  const auto created = processes.creation_time(*self);
  if (!created) return std::unexpected(std::string("this process's creation time cannot be read"));
  return SelfIdentity{pid, *created};
}

std::expected<std::string, std::string> known_program_data() {
  auto value = os::environment_variable("ProgramData");
  if (!value || value->empty()) return std::unexpected(std::string("ProgramData is not set"));
  return std::move(*value);
}

std::expected<std::string, std::string> own_user_sid() {
  return "S-1-5-21-0-0-0-" + std::to_string(::getuid());
}

}  // namespace velaxis::guikit
