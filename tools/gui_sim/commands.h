#pragma once

// The GUI simulator's command language: one command per line (or per command-line argument).
//
//   identity                                   prints "pid <pid> startTime <creation FILETIME>"
//   ping                                       learns the boot epoch; prints "epoch <n>"
//   epoch <n>                                  uses <n> as the expected boot epoch from now on
//   owner-start <gen> <session> <path> <arg> [<pid> <startTime> <canonicalPath>]
//   owner-stop <gen> <session> [<pid> <startTime> <canonicalPath>]
//                                              prints the JSON answer; the optional identity is
//                                              the staleCore (owner-start) or core (owner-stop)
//   as <pid> <startTime>                       presents another ownerPid/ownerStartTime from now on
//   hold-lock <sid>                            holds ProgramData\Velaxis\sessions\<sid>\app_alive.lock
//   release-lock                               lets it go
//   write-marker <proxy_server> <port> [<host>] writes ProgramData\Velaxis\proxy_owner.json
//   delete-marker                              deletes the marker it wrote (a clean exit)
//   wait                                       reads commands from standard input until "exit"
//   exit [<code>]                              ends the process with <code> (0)
//
// Words are separated by blanks; a word in double quotes may hold blanks (no escapes).
//
// Everything but the parsing of commands is the GUI kit's (src/guikit): the identity it reads,
// the bodies it writes, the lock and the marker. What the commands name explicitly (generation,
// session, stale core or core, an identity or epoch to present) overrides what the kit would
// choose, so that a test can stage what a faulty GUI would send.

#include <string>
#include <string_view>
#include <vector>

namespace velaxis::gui_sim {

std::vector<std::string> split_words(std::string_view line);

}  // namespace velaxis::gui_sim
