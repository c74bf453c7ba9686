#pragma once

// The operator tool's exit codes; scripts rely on them, so they never change meaning.

namespace velaxis::ctl {

enum ExitCode : int {
  kDone = 0,            // the command did what it says
  kFailed = 1,          // the SCM or the service refused, or a wait ran out; the message says which
  kUsage = 2,           // the command line is wrong
  kNotInstalled = 3,    // the service is not installed
  kStopped = 4,         // the service is installed but not running
  kPortHeld = 5,        // port 47991 is held by a process that is not the service
  kNoAnswer = 6,        // the service runs but does not answer on its port
  kRouteAbsent = 7,     // the service does not offer the route (an older build)
  kAccessDenied = 8,    // the SCM refused for lack of rights: run it elevated
  kForeignFolder = 9,   // the product folder's place holds a junction, a link or a file
};

}  // namespace velaxis::ctl
