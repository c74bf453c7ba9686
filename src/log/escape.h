#pragma once

#include <string>
#include <string_view>

namespace velaxis::log {

// Makes any text one line of helper.log that shows what it held and cannot pass for more: a
// request's session id, a path, a marker's field, a proxy string or a core line may hold line
// breaks and terminal controls of its sender's choosing.
//
// The rule: LF becomes "\n" and CR "\r"; every other C0 control but TAB, DEL, the C1 controls
// (U+0080 to U+009F), the line and paragraph separators U+2028 and U+2029, and every byte that
// is not part of valid UTF-8 become "\xHH" for each of their bytes (upper-case hex). Everything
// else, TAB and the backslash included, stays as it is, so a text that needs nothing escaped
// (nearly all) is unchanged, and escaping twice changes nothing more. The form is for reading,
// not for reversing: a backslash in the text is not escaped.
void append_escaped(std::string& out, std::string_view text);

}  // namespace velaxis::log
