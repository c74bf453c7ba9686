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
//   wait                                       reads commands from standard input until "exit"
//   exit [<code>]                              ends the process with <code> (0)
//
// Words are separated by blanks; a word in double quotes may hold blanks (no escapes).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velaxis::gui_sim {

// A core identity as given on the command line.
struct CoreArg {
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;
  std::string canonical_path;
};

// The requester as the owner requests present it.
struct Requester {
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;
  std::uint64_t epoch = 0;
};

std::vector<std::string> split_words(std::string_view line);

// JSON bodies of the owner requests, members in the records' declaration order.
std::string owner_start_body(const Requester& who, std::uint64_t generation, std::string_view session,
                             std::string_view path, std::string_view arg, const std::optional<CoreArg>& stale);
std::string owner_stop_body(const Requester& who, std::uint64_t generation, std::string_view session,
                            const std::optional<CoreArg>& core);

// The marker a GUI writes when it points the system proxy at its core; `set_at` is UTC in the
// form YYYY-MM-DDTHH:MM:SSZ.
std::string marker_body(std::string_view set_at, std::uint32_t pid, std::string_view host,
                        std::string_view proxy_server, std::uint32_t port);

// A JSON string literal of `text` (quotes, backslashes and control characters escaped).
std::string json_string(std::string_view text);

}  // namespace velaxis::gui_sim
