// velaxis-scm: installs, starts, stops, queries and uninstalls the helper service.
//
//   velaxis-scm install <path to velaxis-helper.exe>
//   velaxis-scm start | stop | query | interrogate | uninstall
//   velaxis-scm control <code>
//   option --name <service> (default VelaxisHelperService)
//
// Exit codes: 0 done (start: the service runs; stop: it has stopped), 1 the SCM refused or the
// service did not get where it was asked to within the bound, 2 usage.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "os/utf8.h"
#include "scm.h"

namespace {

using namespace velaxis::scm_client;
using namespace std::chrono_literals;

// Windows gives a service 30 s to start and our stop waits for open requests; both bounds leave
// room for that.
constexpr auto kStartBound = 30s;
constexpr auto kStopBound = 60s;

// States and controls are separate sets of numbers in the Windows service API: 1 is the stopped
// state but also the stop control, and 4 is running or interrogate.
constexpr std::uint32_t kStateStopped = 1;
constexpr std::uint32_t kStateRunning = 4;
constexpr std::uint32_t kControlStop = 1;
constexpr std::uint32_t kControlInterrogate = 4;
constexpr std::uint32_t kErrorServiceNotActive = 1062;

int usage() {
  std::fputs(
      "usage: velaxis-scm [--name <service>] <command>\n"
      "  install <path to velaxis-helper.exe>   register the service (own process, demand start)\n"
      "  uninstall                              delete the service\n"
      "  start                                  start it and wait until it runs or has stopped\n"
      "  stop                                   stop it and wait until it has stopped\n"
      "  query                                  show its status\n"
      "  interrogate                            ask it to answer the Interrogate control\n"
      "  control <code>                         send a control code (1-255)\n"
      "  start-type auto|delayed-auto|manual    how it starts, as `sc config start=` sets it\n",
      stderr);
  return 2;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "velaxis-scm: %s\n", text.c_str());
  return 1;
}

// Names the set bits in table order, joined by commas: 0x5 gives "stop, shutdown". A bit that is
// not in the table adds no name, though print_state still shows it in the hex value.
std::string accepted_names(std::uint32_t controls) {
  struct Bit { std::uint32_t bit; const char* name; };
  static constexpr Bit kBits[] = {{0x1, "stop"}, {0x2, "pause-continue"}, {0x4, "shutdown"}, {0x8, "param-change"},
                                  {0x10, "netbind-change"}, {0x20, "hardware-profile-change"}, {0x40, "power-event"},
                                  {0x80, "session-change"}, {0x100, "preshutdown"}, {0x200, "time-change"},
                                  {0x400, "trigger-event"}};
  std::string names;
  for (const Bit& b : kBits) {
    if ((controls & b.bit) == 0) continue;
    if (!names.empty()) names += ", ";
    names += b.name;
  }
  return names.empty() ? "none" : names;
}

void print_state(const std::string& name, const ServiceState& s) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(s.controls_accepted));
  std::printf(
      "%s\n"
      "  state:                      %s (%u)\n"
      "  controls accepted:          %s (%s)\n"
      "  win32 exit code:            %u\n"
      "  service-specific exit code: %u\n"
      "  checkpoint:                 %u\n"
      "  wait hint:                  %u ms\n"
      "  pid:                        %u\n",
      name.c_str(), state_name(s.current_state).c_str(), static_cast<unsigned>(s.current_state), hex,
      accepted_names(s.controls_accepted).c_str(), static_cast<unsigned>(s.win32_exit_code),
      static_cast<unsigned>(s.service_specific_exit_code), static_cast<unsigned>(s.checkpoint),
      static_cast<unsigned>(s.wait_hint), static_cast<unsigned>(s.process_id));
}

// Accepts decimal digits only, with no sign or blank, and a value from 1 to 255. Leading zeros
// pass within three characters: "007" gives 7, while "0", "256" and "0007" are refused.
std::optional<std::uint32_t> parse_code(const std::string& text) {
  // Three digits make at most 999, so the sum below can't overflow.
  if (text.empty() || text.size() > 3) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value == 0 || value > 255) return std::nullopt;
  return value;
}

// Carries out one command and returns the process's exit code. The list comes by value because a
// leading --name and its value are cut off before the command is read; after the command, --name
// is not recognised as an option.
int run(std::vector<std::string> args) {
  std::string name(kDefaultServiceName);
  if (args.size() >= 2 && args[0] == "--name") {
    name = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return usage();
  // Refers into args, so args must not be changed from here on.
  const std::string& command = args[0];

  if (command == "install") {
    if (args.size() != 2) return usage();
    if (auto r = install(name, args[1], "Velaxis Helper Service"); !r) return fail(r.error().text());
    std::printf("installed %s\n", name.c_str());
    return 0;
  }
  if (command == "start-type") {
    if (args.size() != 2 || (args[1] != "auto" && args[1] != "delayed-auto" && args[1] != "manual")) return usage();
    // The two flags become true, false for auto; true, true for delayed-auto; false, false for
    // manual.
    if (auto r = set_start_type(name, args[1] != "manual", args[1] == "delayed-auto"); !r) return fail(r.error().text());
    std::printf("start type %s for %s\n", args[1].c_str(), name.c_str());
    return 0;
  }
  // The commands above have checked their own counts; of the rest only control takes an operand. A
  // bare control passes here and is refused where its code is parsed.
  if (args.size() > (command == "control" ? 2u : 1u)) return usage();

  if (command == "uninstall") {
    // Asked before the deletion, because the message below depends on the state the service had
    // then.
    auto before = query(name);
    if (auto r = uninstall(name); !r) return fail(r.error().text());
    if (before && before->current_state != kStateStopped) {
      std::printf("%s is marked for deletion; it goes once it has stopped\n", name.c_str());
    } else {
      std::printf("uninstalled %s\n", name.c_str());
    }
    return 0;
  }
  if (command == "query") {
    auto s = query(name);
    if (!s) return fail(s.error().text());
    print_state(name, *s);
    return 0;
  }
  if (command == "start") {
    if (auto r = start(name); !r) return fail(r.error().text());
    // No target state is given, so three outcomes are told apart below: running is success,
    // stopped means the start failed, and another state is reported as the time running out.
    auto s = wait_until_settled(name, kStartBound);
    if (!s) return fail(s.error().text());
    print_state(name, *s);
    if (s->current_state == kStateRunning) return 0;
    if (s->current_state == kStateStopped) return fail("the service stopped during its start");
    return fail("the service did not finish starting within " + std::to_string(kStartBound.count()) + " s");
  }
  if (command == "stop") {
    if (auto r = control(name, kControlStop); !r) {
      // A service that is not active is already where stop leads, so this ends with 0 and a script
      // may stop it twice.
      if (r.error().error.code == kErrorServiceNotActive) {
        std::printf("%s is not running\n", name.c_str());
        return 0;
      }
      return fail(r.error().text());
    }
    // An accepted stop request does not mean the service has stopped, so the exit code rests on
    // the state after this wait.
    auto s = wait_until_settled(name, kStopBound, kStateStopped);
    if (!s) return fail(s.error().text());
    print_state(name, *s);
    if (s->current_state == kStateStopped) return 0;
    return fail("the service did not stop within " + std::to_string(kStopBound.count()) + " s");
  }
  // Both send one code and print the status that comes back, with no wait here: control 1 sends
  // the same code as stop but does not go on to wait for the stopped state.
  if (command == "interrogate" || command == "control") {
    std::uint32_t code = kControlInterrogate;
    if (command == "control") {
      auto parsed = args.size() == 2 ? parse_code(args[1]) : std::nullopt;
      if (!parsed) return usage();
      code = *parsed;
    }
    auto s = control(name, code);
    if (!s) return fail(s.error().text());
    print_state(name, *s);
    return 0;
  }
  return usage();
}

}  // namespace

// Arguments are converted to UTF-8 once, here, so that run works with std::string alone. One that
// can't be converted ends the tool with 1 before a command is carried out.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    auto arg = velaxis::os::wide_to_utf8(argv[i]);
    if (!arg) return fail("argument " + std::to_string(i) + " is not valid Unicode");
    args.push_back(std::move(*arg));
  }
  return run(std::move(args));
}
