#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velaxis::log {

// Renders a wall-clock reading (FILETIME: 100-ns units since 1601-01-01 UTC) as
// "YYYY-MM-DDTHH:MM:SS.mmmZ". Milliseconds are truncated, never rounded, so a reading just
// before a full second still shows that second. Readings before 1970-01-01T00:00:00Z have no
// rendering: the log refuses to write a line it cannot date.
std::optional<std::string> format_timestamp(std::int64_t filetime);

// One line of helper.log: timestamp, TAB, the message with its controls escaped (append_escaped),
// LF. Whatever the message holds, it is one line.
std::string format_log_line(std::string_view timestamp, std::string_view message);

}  // namespace velaxis::log
