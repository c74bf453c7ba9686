#include <windows.h>
#include <sddl.h>
#include <wtsapi32.h>

#include <vector>

#include "os/console_session.h"
#include "os/utf8.h"
#include "os/win32/handle.h"

namespace velaxis::os {
namespace {

// UTF-16 to UTF-8 with U+FFFD for each unpaired surrogate: a SID text never has one, but the
// conversion must not fail on it.
std::string lossy_utf8(std::wstring_view text) {
  std::wstring clean(text);
  for (std::size_t i = 0; i < clean.size(); ++i) {
    const wchar_t c = clean[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < clean.size() && clean[i + 1] >= 0xDC00 && clean[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      clean[i] = 0xFFFD;
    }
  }
  return wide_to_utf8(clean).value_or(std::string());
}

struct LocalString {
  wchar_t* text = nullptr;
  ~LocalString() {
    if (text != nullptr) ::LocalFree(text);
  }
};

class Win32ConsoleSession final : public ConsoleSession {
 public:
  std::optional<std::string> active_user_sid() override {
    const DWORD session = ::WTSGetActiveConsoleSessionId();
    if (session == 0xFFFFFFFF) return std::nullopt;
    HANDLE raw = nullptr;
    if (!::WTSQueryUserToken(session, &raw)) return std::nullopt;
    win32::UniqueHandle token(raw);  // closed on every path from here
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<std::byte> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return std::nullopt;
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    if (user->User.Sid == nullptr) return std::nullopt;
    LocalString text;
    if (!::ConvertSidToStringSidW(user->User.Sid, &text.text)) return std::nullopt;
    return lossy_utf8(text.text);
  }
};

}  // namespace

ConsoleSession& system_console_session() {
  // Never destroyed: detached threads (stderr mirrors, abandoned hashes) may still use it while
  // the process runs its static destructors.
  static auto* const session = new Win32ConsoleSession;
  return *session;
}

}  // namespace velaxis::os
