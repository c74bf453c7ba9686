#pragma once

// A live process that plays one GUI instance: the GUI simulator (built on the GUI kit,
// src/guikit), driven over its standard input and output. For the owner protocol the service
// only checks that the ownerPid/ownerStartTime a request presents name a running process, so
// the requests themselves can come from the simulator or from the test; for the watchdog it
// holds the GUI's lock and writes its marker. Closing its input makes it exit on its own, as a
// GUI that quits.

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "launcher/command_line.h"
#include "support/win32/child_process.h"

namespace velaxis::test {

class GuiStandIn {
 public:
  explicit GuiStandIn(const std::string& exe) : GuiStandIn(exe, {}, {}) {}

  // A GUI that has done something before it waits: `commands` run first, one argument each, and
  // the constructor returns once each has printed its one line (replies()). A non-empty
  // `program_data` is the ProgramData the process sees, so that its files land where a service
  // or a reader looks for them (the SCM gives services another folder than ordinary processes
  // under Wine).
  GuiStandIn(const std::string& exe, const std::vector<std::string>& commands, const std::string& program_data)
      : process_(command_line(exe, commands), ChildStreams{.input = true, .output = true},
                 program_data.empty() ? ChildEnvironment{} : ChildEnvironment{{"ProgramData", program_data}}) {
    while (process_.started() && replies_.size() < commands.size()) {
      auto line = process_.read_line();
      if (!line) break;
      replies_.push_back(std::move(*line));
    }
  }
  ~GuiStandIn() { quit(std::chrono::seconds(20)); }
  GuiStandIn(const GuiStandIn&) = delete;
  GuiStandIn& operator=(const GuiStandIn&) = delete;

  bool started() const { return process_.started() && process_.start_time() != 0; }
  std::uint32_t pid() const { return process_.pid(); }
  std::uint64_t start_time() const { return process_.start_time(); }
  // One line per command given to the constructor, as printed ("ok", "error ..."); fewer when
  // the process ended first.
  const std::vector<std::string>& replies() const { return replies_; }

  // Sends one command and returns the line it printed; empty once the process has ended.
  std::string ask(const std::string& command) {
    if (!process_.write(command + "\n")) return {};
    // The replies of the commands said before this one come first.
    for (; unread_ > 0; --unread_) {
      if (!process_.read_line()) return {};
    }
    return process_.read_line().value_or(std::string());
  }

  // Sends one command without waiting for its reply (the next ask() passes over it).
  bool say(const std::string& command) {
    if (!process_.write(command + "\n")) return false;
    ++unread_;
    return true;
  }

  // Ends the process now, as a GUI that crashes, and lets go of it; the service sees it gone
  // as soon as it reads its exit.
  void kill() {
    process_.terminate(9);
    process_.release();
  }

  // Lets the process exit and waits, within `bound`, until the service can no longer see it:
  // Wine keeps an exited pid openable for about half a second once the last handle is closed.
  // True when it is gone.
  bool quit(std::chrono::milliseconds bound) {
    process_.close_input();
    if (!process_.handle()) return true;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    if (!process_.wait(bound)) process_.terminate(1);
    process_.release();
    while (visible()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

 private:
  static std::string command_line(const std::string& exe, const std::vector<std::string>& commands) {
    std::string line = "\"" + exe + "\"";
    for (const auto& command : commands) line += " " + launcher::quote_argument(command);
    return line + " wait";
  }

  // What the service's liveness check sees: the pid opens and has this creation time.
  bool visible() const {
    os::win32::UniqueHandle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_.pid()));
    if (!h) return false;
    FILETIME created{}, exited{}, kernel{}, user{};
    return ::GetProcessTimes(h.get(), &created, &exited, &kernel, &user) &&
           ((static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime) == process_.start_time();
  }

  ChildProcess process_;
  std::vector<std::string> replies_;
  int unread_ = 0;
};

}  // namespace velaxis::test
