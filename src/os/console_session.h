#pragma once

#include <optional>
#include <string>

namespace velaxis::os {

// The user logged on at the active console session.
class ConsoleSession {
 public:
  virtual ~ConsoleSession() = default;
  // The string form of that user's SID (S-1-5-21-...), exactly as the system converts it;
  // nothing when no session is attached to the console, nobody is logged on there, or any step
  // fails. Needs the right to act as part of the operating system (the local system account).
  virtual std::optional<std::string> active_user_sid() = 0;
};

// WTSGetActiveConsoleSessionId and WTSQueryUserToken on Windows; natively there is no console
// user.
ConsoleSession& system_console_session();

}  // namespace velaxis::os
