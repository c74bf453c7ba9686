#include "os/console_session.h"

namespace velaxis::os {
namespace {

class PosixConsoleSession final : public ConsoleSession {
 public:
  std::optional<std::string> active_user_sid() override { return std::nullopt; }
};

}  // namespace

ConsoleSession& system_console_session() {
  // Never destroyed: detached threads (stderr mirrors, abandoned hashes) may still use it while
  // the process runs its static destructors.
  static auto* const session = new PosixConsoleSession;
  return *session;
}

}  // namespace velaxis::os
