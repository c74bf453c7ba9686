#pragma once

// A live process that plays one GUI instance for the owner protocol: the service only checks
// that the ownerPid/ownerStartTime a request presents name a running process, so the requests
// themselves can come from the test. The process is the GUI simulator waiting on its standard
// input; closing that input makes it exit on its own, as a GUI that quits.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "os/utf8.h"

namespace velaxis::e2e {

class GuiStandIn {
 public:
  explicit GuiStandIn(const std::string& exe) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE child_in = nullptr;
    if (!::CreatePipe(&child_in, &to_child_, &inherit, 0)) return;
    ::SetHandleInformation(to_child_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = L"\"" + velaxis::os::utf8_to_wide(exe).value_or(std::wstring()) + L"\" wait";
    PROCESS_INFORMATION info{};
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
      ::CloseHandle(info.hThread);
      process_ = info.hProcess;
      pid_ = info.dwProcessId;
      FILETIME created{}, exited{}, kernel{}, user{};
      if (::GetProcessTimes(process_, &created, &exited, &kernel, &user)) {
        start_time_ = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
      }
    }
    ::CloseHandle(child_in);
  }
  ~GuiStandIn() { quit(std::chrono::seconds(20)); }
  GuiStandIn(const GuiStandIn&) = delete;
  GuiStandIn& operator=(const GuiStandIn&) = delete;

  bool started() const { return process_ != nullptr && start_time_ != 0; }
  std::uint32_t pid() const { return pid_; }
  std::uint64_t start_time() const { return start_time_; }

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
};

}  // namespace velaxis::e2e
