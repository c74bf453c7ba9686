#pragma once

// A process a test starts and owns for its scope, with pipes to those of its standard streams
// the test asks for; the others are this process's own. Destroyed, it closes the child's input,
// gives it a while to end on its own and then ends it.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/utf8.h"
#include "os/win32/handle.h"

namespace velaxis::test {

// Which standard streams of the child are pipes to the test.
struct ChildStreams {
  bool input = false;
  bool output = false;
  bool error = false;
  // Standard error into the output pipe, interleaved as the child writes them.
  bool error_to_output = false;
};

// Variables set for the child alone, replacing this process's value of the same name.
using ChildEnvironment = std::vector<std::pair<std::string, std::string>>;

class ChildProcess {
 public:
  static constexpr std::chrono::milliseconds kEndBound{20'000};

  // `command_line` as CreateProcessW takes it, the program first (quoted where it has blanks).
  ChildProcess(const std::string& command_line, ChildStreams streams, const ChildEnvironment& environment = {}) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // The child's ends are inheritable, ours are not: a copy of our end in the child would keep
    // a pipe from ever reporting its end.
    const auto pipe = [&](os::win32::UniqueHandle& ours, os::win32::UniqueHandle& theirs, bool child_reads) {
      HANDLE read_end = nullptr, write_end = nullptr;
      if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return false;
      ours.reset(child_reads ? write_end : read_end);
      theirs.reset(child_reads ? read_end : write_end);
      ::SetHandleInformation(ours.get(), HANDLE_FLAG_INHERIT, 0);
      return true;
    };
    os::win32::UniqueHandle child_in, child_out, child_err;
    if (streams.input && !pipe(input_, child_in, true)) return;
    if ((streams.output || streams.error_to_output) && !pipe(output_, child_out, false)) return;
    if (streams.error && !streams.error_to_output && !pipe(error_, child_err, false)) return;

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in ? child_in.get() : ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = child_out ? child_out.get() : ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = streams.error_to_output ? child_out.get()
                        : child_err             ? child_err.get()
                                                : ::GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = os::utf8_to_wide(command_line).value_or(std::wstring());
    std::wstring block = environment.empty() ? std::wstring() : environment_block(environment);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                          block.empty() ? nullptr : block.data(), nullptr, &startup, &info)) {
      start_error_ = ::GetLastError();
      return;
    }
    ::CloseHandle(info.hThread);
    process_.reset(info.hProcess);
    pid_ = info.dwProcessId;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (::GetProcessTimes(process_.get(), &created, &exited, &kernel, &user)) {
      start_time_ = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    }
    // The child's ends close here, with the scope: only the child holds them now.
  }

  ~ChildProcess() {
    close_input();
    if (process_ && !wait(kEndBound)) terminate(1);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return static_cast<bool>(process_); }
  // The CreateProcessW error when it did not start.
  DWORD start_error() const { return start_error_; }
  std::uint32_t pid() const { return pid_; }
  // Its creation time (FILETIME ticks), as the service's liveness check reads it.
  std::uint64_t start_time() const { return start_time_; }
  HANDLE handle() const { return process_.get(); }

  // Writes all of `bytes` to its standard input.
  bool write(std::string_view bytes) {
    DWORD written = 0;
    return input_ && ::WriteFile(input_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
  }
  // Its standard input ends: a child that reads it to the end goes on from there.
  void close_input() { input_.reset(); }

  // One line of its standard output without the LF or CR LF that ends it; nothing once the
  // output ended before a line end.
  std::optional<std::string> read_line() {
    std::string line;
    char c = 0;
    DWORD got = 0;
    while (output_ && ::ReadFile(output_.get(), &c, 1, &got, nullptr) && got == 1) {
      if (c == '\n') {
        if (line.ends_with('\r')) line.pop_back();
        return line;
      }
      line += c;
    }
    return std::nullopt;
  }
  // What is left of its standard output, or of its standard error, up to the end.
  std::string read_output() { return read_to_end(output_.get()); }
  std::string read_error() { return read_to_end(error_.get()); }

  // Its exit code once it has ended within `bound`; nothing while it runs.
  std::optional<DWORD> wait(std::chrono::milliseconds bound) const {
    if (!process_ || ::WaitForSingleObject(process_.get(), static_cast<DWORD>(bound.count())) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
  }
  // Ends it now with `code`, as a crash would, and waits for it.
  void terminate(UINT code) {
    if (!process_) return;
    ::TerminateProcess(process_.get(), code);
    ::WaitForSingleObject(process_.get(), static_cast<DWORD>(kEndBound.count()));
  }
  // Lets go of the process handle. N.B. While any handle to it is open, an exited process can
  // still be opened and reports its creation time, so a liveness check would go on seeing it.
  void release() { process_.reset(); }

 private:
  static std::string read_to_end(HANDLE from) {
    std::string bytes;
    char buffer[512];
    DWORD got = 0;
    while (from != nullptr && ::ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    return bytes;
  }

  // This process's environment with `changes` made, as CreateProcessW takes it.
  static std::wstring environment_block(const ChildEnvironment& changes) {
    std::vector<std::wstring> set;
    for (const auto& [name, value] : changes) {
      set.push_back(os::utf8_to_wide(name + "=" + value).value_or(std::wstring()));
    }
    const auto changed = [&](std::wstring_view entry) {
      for (const auto& [name, value] : changes) {
        const std::wstring prefix = os::utf8_to_wide(name + "=").value_or(std::wstring());
        if (entry.size() >= prefix.size() && ::_wcsnicmp(entry.data(), prefix.c_str(), prefix.size()) == 0) return true;
      }
      return false;
    };
    std::wstring block;
    wchar_t* own = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = own; entry != nullptr && *entry != L'\0'; entry += ::wcslen(entry) + 1) {
      if (changed(entry)) continue;
      block += entry;
      block += L'\0';
    }
    if (own != nullptr) ::FreeEnvironmentStringsW(own);
    for (const auto& entry : set) {
      block += entry;
      block += L'\0';
    }
    block += L'\0';
    return block;
  }

  os::win32::UniqueHandle input_, output_, error_, process_;
  DWORD start_error_ = 0;
  std::uint32_t pid_ = 0;
  std::uint64_t start_time_ = 0;
};

}  // namespace velaxis::test
