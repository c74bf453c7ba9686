#include "os/console_session.h"

namespace velaxis::os {
namespace {

class PosixConsoleSession final : public ConsoleSession {
 public:
  std::optional<std::string> active_user_sid() override { return std::nullopt; }
};

}  // namespace

ConsoleSession& system_console_session() {
  static PosixConsoleSession session;
  return session;
}

}  // namespace velaxis::os
