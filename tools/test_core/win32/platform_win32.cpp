/*
 * Gives the commands their Windows side and starts the program: wmain turns the arguments into
 * UTF-8, hands them to run and ends the process with its result. The standard error slot of the
 * process is shared state: write_stderr and start_lingering_child look it up on each call, so
 * after close_stderr the first does nothing and the second returns an error. winsock2.h stays
 * ahead of windows.h, which can otherwise pull in the older winsock.h and clash with it.
 */
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "test_core.h"

namespace velaxis::test_core::platform {
namespace {

std::string wide_to_utf8(const wchar_t* text) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // The length counts the terminating NUL: "ab" gives 3 and an empty string 1, while 0 means the
  // conversion failed.
  if (length <= 1) return {};
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  out.pop_back();  // the terminating NUL
  return out;
}

std::string error_text(const char* call, int code) { return std::string(call) + " failed with " + std::to_string(code); }

}  // namespace

const std::uint64_t kMaxExitCode = 0xFFFFFFFFu;

void write_stderr(std::string_view bytes) noexcept {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = bytes.size() > 65536 ? 65536 : static_cast<DWORD>(bytes.size());
    // A write may take only part of the chunk, so the loop moves on by written; stopping at 0
    // keeps it from spinning forever.
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

void close_stderr() noexcept {
  // The slot is cleared before the handle is closed, so a second call finds null and does not
  // close it twice.
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  ::SetStdHandle(STD_ERROR_HANDLE, nullptr);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
}

std::uint32_t process_id() noexcept { return ::GetCurrentProcessId(); }

// Starts this same executable with one sleep-ms command. The child holds standard error open, so a
// reader of that pipe sees no end of file until the child has exited too.
std::expected<void, std::string> start_lingering_child(std::uint64_t ms) {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n == 0) return std::unexpected(error_text("GetModuleFileNameW", static_cast<int>(::GetLastError())));
    // A return equal to the buffer size means the path was cut off; the buffer then doubles, from
    // 260 to 520 and so on.
    if (n < self.size()) {
      self.resize(n);
      break;
    }
    self.resize(self.size() * 2);
  }
  std::wstring line = L"\"" + self + L"\" sleep-ms:" + std::to_wstring(ms);
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return std::unexpected(std::string("no standard error"));
  // Only the standard error is passed on, whatever else this process holds inheritable.
  SIZE_T size = 0;
  (void)::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  // The call above only reports the size needed; its failure is expected.
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
      !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &error, sizeof error, nullptr,
                                   nullptr)) {
    return std::unexpected(error_text("attribute list", static_cast<int>(::GetLastError())));
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdError = error;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION info{};
  // Inheritance must be TRUE for the handle list to work, and line.data() is passed because
  // CreateProcessW may write to the command line.
  const BOOL created = ::CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                                        nullptr, nullptr, &startup.StartupInfo, &info);
  // Saved before the cleanup call can overwrite it.
  const DWORD code = ::GetLastError();
  ::DeleteProcThreadAttributeList(attributes);
  if (!created) return std::unexpected(error_text("CreateProcessW", static_cast<int>(code)));
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return {};
}

std::expected<std::uint16_t, std::string> listen_loopback(std::uint16_t port) {
  WSADATA data;
  if (const int code = ::WSAStartup(MAKEWORD(2, 2), &data); code != 0) return std::unexpected(error_text("WSAStartup", code));
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return std::unexpected(error_text("WSASocketW", ::WSAGetLastError()));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the system choose; getsockname then puts the real port into address, and that one
  // is returned.
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 16) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int code = ::WSAGetLastError();
    ::closesocket(s);
    return std::unexpected(error_text("bind/listen", code));
  }
  // Detached, so connections are accepted and closed at once while the commands go on; the thread
  // ends when accept fails.
  std::thread([s] {
    for (;;) {
      const SOCKET connection = ::accept(s, nullptr, nullptr);
      if (connection == INVALID_SOCKET) return;
      ::closesocket(connection);
    }
  }).detach();
  return ntohs(address.sin_port);
}

void exit_process(std::uint64_t code) noexcept { ::ExitProcess(static_cast<UINT>(code)); }

}  // namespace velaxis::test_core::platform

// wmain: the CRT splits the command line by the documented Windows rules, in UTF-16.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(velaxis::test_core::platform::wide_to_utf8(argv[i]));
  velaxis::test_core::platform::exit_process(static_cast<std::uint64_t>(velaxis::test_core::run(args)));
}
