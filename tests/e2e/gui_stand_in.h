#pragma once

// A live process that plays one GUI instance. For the owner protocol the service only checks
// that the ownerPid/ownerStartTime a request presents name a running process, so the requests
// themselves can come from the test; for the watchdog it holds the GUI's lock and writes its
// marker. The process is the GUI simulator (built on the GUI kit, src/guikit) waiting on its standard
// input; closing that input makes it exit on its own, as a GUI that quits.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "launcher/command_line.h"
#include "os/utf8.h"

namespace velaxis::e2e {

class GuiStandIn {
 public:
  explicit GuiStandIn(const std::string& exe) : GuiStandIn(exe, {}, {}) {}

  // A GUI that has done something before it waits: `commands` run first, one argument each, and
  // the constructor returns once each has printed its one line (replies()). A non-empty
  // `program_data` is the ProgramData the process sees, so that its files land where a service
  // looks for them (the SCM gives services another folder than ordinary processes under Wine).
  GuiStandIn(const std::string& exe, const std::vector<std::string>& commands, const std::string& program_data) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE child_in = nullptr;
    if (!::CreatePipe(&child_in, &to_child_, &inherit, 0)) return;
    ::SetHandleInformation(to_child_, HANDLE_FLAG_INHERIT, 0);
    HANDLE from_child = nullptr, child_out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (!commands.empty()) {
      if (!::CreatePipe(&from_child, &child_out, &inherit, 0)) {
        ::CloseHandle(child_in);
        return;
      }
      ::SetHandleInformation(from_child, HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    std::string line = "\"" + exe + "\"";
    for (const auto& command : commands) line += " " + velaxis::launcher::quote_argument(command);
    line += " wait";
    std::wstring command = velaxis::os::utf8_to_wide(line).value_or(std::wstring());
    std::wstring environment = program_data.empty() ? std::wstring() : environment_with_program_data(program_data);
    PROCESS_INFORMATION info{};
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                         environment.empty() ? nullptr : environment.data(), nullptr, &startup, &info)) {
      ::CloseHandle(info.hThread);
      process_ = info.hProcess;
      pid_ = info.dwProcessId;
      FILETIME created{}, exited{}, kernel{}, user{};
      if (::GetProcessTimes(process_, &created, &exited, &kernel, &user)) {
        start_time_ = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
      }
    }
    ::CloseHandle(child_in);
    if (from_child != nullptr) {
      // Our copy of the write end goes first, so that a process that dies early ends the read.
      ::CloseHandle(child_out);
      if (process_ != nullptr) replies_ = read_lines(from_child, commands.size());
      ::CloseHandle(from_child);
    }
  }
  ~GuiStandIn() { quit(std::chrono::seconds(20)); }
  GuiStandIn(const GuiStandIn&) = delete;
  GuiStandIn& operator=(const GuiStandIn&) = delete;

  bool started() const { return process_ != nullptr && start_time_ != 0; }
  std::uint32_t pid() const { return pid_; }
  std::uint64_t start_time() const { return start_time_; }
  // One line per command given to the constructor, as printed ("ok", "error ..."); fewer when
  // the process ended first.
  const std::vector<std::string>& replies() const { return replies_; }

  // One more command, after those of the constructor; its reply is not read.
  bool say(const std::string& command) {
    const std::string line = command + "\n";
    DWORD written = 0;
    return to_child_ != nullptr && ::WriteFile(to_child_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
           written == line.size();
  }

  // Lets the process exit and waits, within `bound`, until the service can no longer see it:
  // Wine keeps an exited pid openable for about half a second once the last handle is closed.
  // True when it is gone.
  bool quit(std::chrono::milliseconds bound) {
    if (to_child_ != nullptr) {
      ::CloseHandle(to_child_);
      to_child_ = nullptr;
    }
    if (process_ == nullptr) return true;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    if (::WaitForSingleObject(process_, static_cast<DWORD>(bound.count())) != WAIT_OBJECT_0) {
      ::TerminateProcess(process_, 1);
      ::WaitForSingleObject(process_, static_cast<DWORD>(bound.count()));
    }
    ::CloseHandle(process_);
    process_ = nullptr;
    while (visible()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

 private:
  // This process's environment with ProgramData set to `value`, as CreateProcessW takes it.
  static std::wstring environment_with_program_data(const std::string& value) {
    constexpr std::wstring_view kName = L"ProgramData=";
    std::wstring block;
    bool replaced = false;
    wchar_t* own = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = own; entry != nullptr && *entry != L'\0'; entry += ::wcslen(entry) + 1) {
      std::wstring_view view(entry);
      if (view.size() >= kName.size() && ::_wcsnicmp(entry, kName.data(), kName.size()) == 0) {
        block += std::wstring(kName) + velaxis::os::utf8_to_wide(value).value_or(std::wstring());
        replaced = true;
      } else {
        block += view;
      }
      block += L'\0';
    }
    if (own != nullptr) ::FreeEnvironmentStringsW(own);
    if (!replaced) block += std::wstring(kName) + velaxis::os::utf8_to_wide(value).value_or(std::wstring()) + L'\0';
    block += L'\0';
    return block;
  }

  static std::vector<std::string> read_lines(HANDLE from, std::size_t count) {
    std::vector<std::string> lines;
    std::string current;
    char c = 0;
    DWORD got = 0;
    while (lines.size() < count && ::ReadFile(from, &c, 1, &got, nullptr) && got == 1) {
      if (c == '\n') {
        if (!current.empty() && current.back() == '\r') current.pop_back();
        lines.push_back(std::move(current));
        current.clear();
      } else {
        current += c;
      }
    }
    return lines;
  }

  // What the service's liveness check sees: the pid opens and has this creation time.
  bool visible() const {
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid_);
    if (h == nullptr) return false;
    FILETIME created{}, exited{}, kernel{}, user{};
    const bool same = ::GetProcessTimes(h, &created, &exited, &kernel, &user) &&
                      ((static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime) == start_time_;
    ::CloseHandle(h);
    return same;
  }

  HANDLE to_child_ = nullptr;
  HANDLE process_ = nullptr;
  std::uint32_t pid_ = 0;
  std::uint64_t start_time_ = 0;
  std::vector<std::string> replies_;
};

}  // namespace velaxis::e2e
