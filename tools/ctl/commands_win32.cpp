/*
 * Carries out one operator command against a Windows service and turns the outcome into a report
 * and an exit code. run_command creates the Report and passes it to the function for the command,
 * which checks its own arguments. status, pipe-probe and logs without --follow rest on look, which
 * asks the SCM, then who holds the TCP port, and sends HTTP after that; this order keeps another
 * program's answer from being shown as the service's. start, stop, restart and uninstall share
 * stop_service and start_service. Helpers that return an optional Problem use nullopt for success.
 */
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "core_command_win32.h"
#include "data_folder.h"
#include "data_folder_win32.h"
#include "event_source_registration_win32.h"
#include "exit_codes.h"
#include "help.h"
#include "http_client.h"
#include "log_folder.h"
#include "log_follow.h"
#include "os/product_folder.h"
#include "os/utf8.h"
#include "pipe_probe/result.h"
#include "json/read.h"
#include "port_check.h"
#include "progress_win32.h"
#include "report.h"
#include "scm.h"

namespace velaxis::ctl {

namespace {

using namespace std::chrono_literals;
namespace scm = scm_client;

// The failure sentences below spell 47991 out as text, so a new port has to be changed there as
// well.
constexpr std::uint16_t kPort = 47991;
constexpr auto kHttpBound = 5s;
// /pipe-probe waits up to 1.5 s for its probe; leave room for a slow machine.
constexpr auto kProbeBound = 10s;
// The start and stop bounds stay in whole seconds: their count() is printed as such in the timeout
// sentences (within 30 s).
constexpr auto kStartBound = 30s;
constexpr auto kStopBound = 60s;
constexpr auto kFollowPeriod = 250ms;
constexpr auto kExitBound = 10s;

constexpr char kDisplayName[] = "Velaxis Helper Service";
constexpr char kDescription[] =
    "Starts and stops the Velaxis proxy engine for the Velaxis desktop client, and switches off a "
    "system proxy that a closed client left pointing at its stopped engine.";

// What went wrong, as a sentence and an exit code.
struct Problem {
  int code;
  // Has no closing full stop, because callers may add to it, as look does with the port's holder.
  std::string sentence;
};

// Maps the Win32 code of a failed SCM call to an exit code and a sentence. Callers compare the
// resulting code: kStopped lets stop_service count a stopped service as success, and kNotInstalled
// makes look add the port's holder.
Problem from_scm(const scm::ScmError& e) {
  switch (e.error.code) {
    case ERROR_SERVICE_DOES_NOT_EXIST: return {kNotInstalled, "the service is not installed"};
    case ERROR_ACCESS_DENIED:
      return {kAccessDenied, "access denied: run velaxis-ctl from an elevated prompt (" + e.call + ")"};
    case ERROR_SERVICE_EXISTS: return {kFailed, "the service is already installed; uninstall it first"};
    case ERROR_SERVICE_MARKED_FOR_DELETE:
      return {kFailed, "the service is marked for deletion; it goes once every program holding it lets go"};
    case ERROR_SERVICE_NOT_ACTIVE: return {kStopped, "the service is stopped"};
    case ERROR_SERVICE_ALREADY_RUNNING: return {kFailed, "the service is already running"};
    default: return {kFailed, e.text()};
  }
}

int fail(Report& report, const Problem& p) { return report.finish(p.code, p.sentence); }

// Lower-cases ASCII letters and turns underscores into dashes: START_PENDING becomes
// start-pending. Plain arithmetic is used, so the locale plays no part.
std::string state_word(std::uint32_t state) {
  std::string name = scm::state_name(state);
  for (char& c : name) c = c == '_' ? '-' : static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name;
}

void put_state(Report& report, const scm::ServiceState& s) {
  report.set("state", state_word(s.current_state));
  report.set("pid", std::uint64_t{s.process_id});
  report.set("win32ExitCode", std::uint64_t{s.win32_exit_code});
  report.set("serviceSpecificExitCode", std::uint64_t{s.service_specific_exit_code});
}

// Whether `pid` is a live process running the service's registered executable.
bool alive_with_image(std::uint32_t pid, const std::string& name) {
  if (pid == 0) return false;
  auto s = scm::settings(name);
  if (!s) return false;
  // SYNCHRONIZE is for the wait below, the query right for the image name. While this handle is
  // open the pid cannot pass to another process, so both answers are about the same one.
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return false;
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  // A wait of 0 ms returns WAIT_TIMEOUT while the process runs. An ended process can still be
  // opened as long as someone holds a handle to it, so a successful OpenProcess alone does not
  // show that it is alive.
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  const bool named = ::QueryFullProcessImageNameW(process, 0, path.data(), &size) != FALSE;
  ::CloseHandle(process);
  if (!running || !named) return false;
  path.resize(size);
  auto image = os::wide_to_utf8(path);
  if (!image) return false;
  std::string registered = s->binary_path;
  // The registered command line may be quoted and carry arguments: "C:\x.exe" -s has its closing
  // quote at index 9, so 8 characters from index 1 give C:\x.exe. Text without a leading quote is
  // compared whole.
  if (registered.size() >= 2 && registered.front() == '"') registered = registered.substr(1, registered.find('"', 1) - 1);
  // Compared ordinally and without regard to case (TRUE). A registered path that cannot be
  // converted becomes empty and so matches no process.
  return ::CompareStringOrdinal(path.c_str(), -1, os::utf8_to_wide(registered).value_or(L"").c_str(), -1, TRUE) ==
         CSTR_EQUAL;
}

// Who listens on the port, judged against the service (absent: the service does not run).
PortCheck check_listener(const std::string& name, std::optional<std::uint32_t> service_pid) {
  // Stays empty when no pid was passed, so check_port is then handed no service at all.
  std::optional<RunningService> service;
  if (service_pid) service = RunningService{*service_pid, alive_with_image(*service_pid, name)};
  return check_port(service, port_holders(kPort));
}

// The problem a listener that is not the service's makes, or nullopt when the service's own
// process holds the port. `context` starts the sentence ("the service is stopped and ").
std::optional<Problem> listener_problem(const PortCheck& check, const std::string& context = {}) {
  switch (check.verdict) {
    case PortVerdict::service: return std::nullopt;
    case PortVerdict::nobody:
      return Problem{kNoAnswer, context + "nothing listens on 127.0.0.1:47991"};
    case PortVerdict::foreign:
    case PortVerdict::unattributed:
      return Problem{kPortHeld, context + "port 47991 is held by " + describe_holder(check)};
    // With no table to judge by, this is a problem of its own: callers stop here and do not show
    // an answer whose sender is unknown.
    case PortVerdict::unreadable:
      return Problem{kFailed, context + "which program holds port 47991 cannot be told (GetExtendedTcpTable: " +
                                  check.error + "), so nothing it answers is shown"};
  }
  return Problem{kFailed, "unknown port verdict"};
}

void put_holder(Report& report, const PortCheck& check) {
  if (check.verdict == PortVerdict::foreign) {
    report.set("portHolderPid", std::uint64_t{check.holder.pid});
    report.set("portHolderImage", check.holder.image_name);
  }
}

// The file version in the executable's VERSIONINFO ("0.1.0.0"); absent when it has none.
std::optional<std::string> file_version(std::string binary_path) {
  if (binary_path.size() >= 2 && binary_path.front() == '"') binary_path = binary_path.substr(1, binary_path.find('"', 1) - 1);
  auto path = os::utf8_to_wide(binary_path);
  if (!path) return std::nullopt;
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path->c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> data(size);
  if (!::GetFileVersionInfoW(path->c_str(), 0, size, data.data())) return std::nullopt;
  // Will point into data, not to memory of its own, so data must live until the numbers are read.
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr) {
    return std::nullopt;
  }
  // Four 16-bit numbers, high word first: dwFileVersionMS 0x00000001 with dwFileVersionLS 0 gives
  // 0.1.0.0.
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

// How the service is registered: what an operator checks after an install.
void put_settings(Report& report, const std::string& name) {
  auto s = scm::settings(name);
  // Unreadable settings cost status its registration lines but not its result: look goes on to the
  // port and /ping.
  if (!s) {
    report.say("  registration: unreadable (" + s.error().text() + ")");
    return;
  }
  std::string start = s->start_type == SERVICE_AUTO_START     ? "automatic"
                      : s->start_type == SERVICE_DEMAND_START ? "manual"
                      : s->start_type == SERVICE_DISABLED     ? "disabled"
                                                              : std::to_string(s->start_type);
  report.set("binaryPath", s->binary_path);
  report.set("startType", start);
  // The optional fields are absent where the SCM did not report them and are then written as null,
  // so that the JSON output tells absent from false.
  if (s->delayed_auto_start) {
    report.set("delayedAutoStart", *s->delayed_auto_start);
    // startType was reported before this line, so the suffix goes to the printed text alone.
    if (*s->delayed_auto_start && s->start_type == SERVICE_AUTO_START) start += " (delayed)";
  } else {
    report.set("delayedAutoStart", nullptr);
  }
  report.set("account", s->account);
  report.set("description", s->description);
  std::string restarts;
  if (s->restart_delays) {
    std::vector<std::uint64_t> list;
    // Delays of 5000, 10000 and 60000 ms print as: restart after 5 s, 10 s, 60 s. The division
    // drops parts of a second; the reported list keeps the milliseconds.
    for (auto delay : *s->restart_delays) {
      list.push_back(static_cast<std::uint64_t>(delay.count()));
      restarts += (restarts.empty() ? "restart after " : ", ") + std::to_string(delay.count() / 1000) + " s";
    }
    report.set("restartDelaysMs", std::move(list));
    if (restarts.empty()) restarts = "nothing";
  } else {
    report.set("restartDelaysMs", nullptr);
    restarts = "not reported by this SCM";
  }
  if (s->failure_actions_on_non_crash) {
    report.set("failureActionsOnErrorStop", *s->failure_actions_on_non_crash);
  } else {
    report.set("failureActionsOnErrorStop", nullptr);
  }
  const auto version = file_version(s->binary_path);
  if (version) {
    report.set("fileVersion", *version);
  } else {
    report.set("fileVersion", nullptr);
  }
  report.say("  executable:           " + s->binary_path + (version ? ", version " + *version : ""));
  report.say("  start:                " + start + ", as " + s->account);
  report.say("  after a failure:      " + restarts +
             (!s->failure_actions_on_non_crash  ? "; after error stops: not reported by this SCM"
              : *s->failure_actions_on_non_crash ? ", also when it stops with an error"
                                                 : ", after crashes only"));
}

// The service as a whole: installed, running, the holder of its port, answering /ping. On
// success `report` holds the SCM's view and /ping's values; otherwise the problem.
// N.B. The owner of the port is checked before anything is asked on it, and again after /ping
// answered: an answer counts only when the service's own process held the port on both sides.
std::optional<Problem> look(Report& report, const std::string& name) {
  auto state = scm::query(name);
  // An error other than a missing service, such as access denied, still reports it as installed.
  report.set("installed", state.has_value() || state.error().error.code != ERROR_SERVICE_DOES_NOT_EXIST);
  if (!state) {
    Problem p = from_scm(state.error());
    // With no service registered the port is still looked at, so that the sentence can name a
    // program that already holds it. The exit code stays kNotInstalled.
    if (p.code == kNotInstalled) {
      const PortCheck check = check_listener(name, std::nullopt);
      put_holder(report, check);
      if (check.verdict == PortVerdict::foreign || check.verdict == PortVerdict::unattributed) {
        p.sentence += ", and port 47991 is held by " + describe_holder(check);
      }
    }
    return p;
  }
  put_state(report, *state);
  report.say(name + ": " + state_word(state->current_state) +
             (state->process_id != 0 ? " (pid " + std::to_string(state->process_id) + ")" : ""));
  if (state->win32_exit_code != 0 || state->service_specific_exit_code != 0) {
    report.say("  exit codes: Win32 " + std::to_string(state->win32_exit_code) + ", service-specific " +
               std::to_string(state->service_specific_exit_code));
  }
  put_settings(report, name);
  const bool running = state->current_state == SERVICE_RUNNING;
  // A pid is passed for a running service and for no other state, so during start-pending the port
  // is checked as if the service had no process.
  const PortCheck check = check_listener(name, running ? std::optional(state->process_id) : std::nullopt);
  put_holder(report, check);
  if (!running) {
    const std::string context = "the service is " + state_word(state->current_state);
    // Handled here because listener_problem would call a free port kNoAnswer. Pending and paused
    // states also end as kStopped, with the state named in the sentence.
    if (check.verdict == PortVerdict::nobody) return Problem{kStopped, context};
    return listener_problem(check, context + " and ");
  }
  if (auto p = listener_problem(check, "the service is running but ")) {
    report.set("answering", false);
    return p;
  }
  auto ping = http_get(kPort, "/ping", kHttpBound);
  if (!ping.reply) {
    report.set("answering", false);
    return Problem{kNoAnswer, "the service is running but does not answer on 127.0.0.1:47991"};
  }
  // The pid is still the one read at the start, so both checks are made for one and the same
  // process, even if the service restarted in between.
  if (auto p = listener_problem(check_listener(name, state->process_id), "the service is running but ")) {
    report.set("answering", false);
    return p;
  }
  const auto& headers = ping.reply->headers;
  auto protocol = headers.find("x-quillon-helper-owner-protocol");
  auto epoch = headers.find("x-quillon-helper-boot-epoch");
  if (ping.reply->status != 200 || protocol == headers.end() || epoch == headers.end()) {
    report.set("answering", false);
    return Problem{kNoAnswer, "the service answered /ping without its digest and headers"};
  }
  report.set("answering", true);
  report.set("portOwnerInferred", check.inferred);
  report.say(check.inferred ? "  port 47991:           the service's (the system names no owner: the service's live process is "
                              "the only possible holder)"
                            : "  port 47991:           held by the service's process");
  report.set("digest", ping.reply->body);
  report.set("bootEpoch", epoch->second);
  report.set("ownerProtocol", protocol->second);
  report.set("coreSlot", nullptr);
  report.say("  expected core digest: " + ping.reply->body);
  report.say("  boot epoch:           " + epoch->second);
  report.say("  owner protocol:       " + protocol->second);
  report.say("  core slot:            not reported by the service (no route shows it)");
  return std::nullopt;
}

int status(Report& report, const Invocation& in) {
  if (!in.args.empty()) return report.finish(kUsage, "status takes no arguments");
  if (auto p = look(report, in.service_name)) return fail(report, *p);
  return report.finish(kDone);
}

// A route of the service; 404 and 405 mean that this build of the service lacks it. Asked only
// when the service runs and holds the port, and believed only when it still does afterwards.
int get_route(Report& report, const Invocation& in, const std::string& route, std::chrono::milliseconds bound,
              HttpReply& out) {
  Report probe(true);
  if (auto p = look(probe, in.service_name)) return fail(report, *p);
  // The lambda limits the life of progress to the request: it is destroyed before the outcome is
  // reported.
  auto outcome = [&] {
    Progress progress("waiting for " + route);
    return http_get(kPort, route, bound);
  }();
  // Silence has many causes, so look runs again for a more exact one, such as a service stopped
  // meanwhile. kNoAnswer is left for when it finds nothing wrong.
  if (!outcome.reply) {
    Report again(true);
    if (auto p = look(again, in.service_name)) return fail(report, *p);
    return fail(report, {kNoAnswer, "the service is running but did not answer " + route});
  }
  {
    // The state is queried anew, because look does not hand out the pid it used.
    auto state = scm::query(in.service_name);
    const bool running = state && state->current_state == SERVICE_RUNNING;
    if (!running) return fail(report, {kStopped, "the service stopped while it was asked " + route});
    if (auto p = listener_problem(check_listener(in.service_name, state->process_id), "the service is running but ")) {
      return fail(report, *p);
    }
  }
  report.set("httpStatus", std::uint64_t{outcome.reply->status});
  if (outcome.reply->status == 404 || outcome.reply->status == 405) {
    return fail(report, {kRouteAbsent, "the service does not offer " + route + " (it answered " +
                                           std::to_string(outcome.reply->status) + " " + outcome.reply->body +
                                           "); it is older than this tool"});
  }
  if (outcome.reply->status != 200) {
    return fail(report, {kFailed, "the service answered " + route + " with status " +
                                      std::to_string(outcome.reply->status) + ": " + outcome.reply->body});
  }
  // out is written on success alone; on the other paths the report is already finished and the
  // caller just returns the code.
  out = std::move(*outcome.reply);
  return kDone;
}

std::string default_log_dir() {
  // Read as wide text so that non-ASCII folder names survive. An unset variable and one that
  // cannot be converted both fall back to C:\ProgramData.
  const wchar_t* base = _wgetenv(L"ProgramData");
  std::string dir = base != nullptr ? os::wide_to_utf8(base).value_or("C:\\ProgramData") : "C:\\ProgramData";
  return dir + "\\" + std::string(os::kProductFolderName);
}

// Log text as its lines, each without its line end: one array element per line.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    // For a, LF, b, LF the loop yields a and b and stops on the empty rest, so a final line feed
    // makes no extra element. An empty line in the middle is kept.
    const auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::size_t> parse_count(const std::string& text) {
  // Digits alone, six at most: 999999 is the largest count, so stoul can neither overflow nor
  // throw. A sign, a blank or empty text gives nullopt, while 0 is accepted.
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return static_cast<std::size_t>(std::stoul(text));
}

// Prints followed text: as it comes, or under --json one object per whole line.
void emit(const Report& report, LineSplitter& split, std::string_view text) {
  if (text.empty()) return;
  if (!report.json()) {
    // A view need not end in a NUL, so its length is passed. The flush shows the text at once even
    // when stdout is a pipe.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return;
  }
  // split carries an unfinished line over from one call to the next, so the caller must pass the
  // same one each time.
  for (auto& line : split.feed(text)) {
    Report one(true);
    one.set("line", std::move(line));
    one.finish(kDone);
  }
}

int logs(Report& report, const Invocation& in) {
  bool follow = false;
  std::optional<std::string> dir;
  std::optional<std::size_t> count;
  // An option that takes a value matches if one follows it; a trailing --dir or -n falls through
  // to the unknown argument. ++i steps over the value.
  for (std::size_t i = 0; i < in.args.size(); ++i) {
    if (in.args[i] == "--follow") {
      follow = true;
    } else if (in.args[i] == "--dir" && i + 1 < in.args.size()) {
      dir = in.args[++i];
    } else if (in.args[i] == "-n" && i + 1 < in.args.size()) {
      count = parse_count(in.args[++i]);
      if (!count) return report.finish(kUsage, "-n takes a number of lines: " + in.args[i]);
    } else {
      return report.finish(kUsage, "unknown argument to logs: " + in.args[i]);
    }
  }
  const std::string folder_path = dir.value_or(default_log_dir());
  Win32LogFolder folder(folder_path);
  if (!follow) {
    // N.B. A running service is asked (its recent lines include what never reaches the file);
    // when it is stopped, which is when its log is wanted most, the file's tail is read instead.
    Report probe(true);
    auto p = look(probe, in.service_name);
    // kStopped alone leads to the file. For other problems get_route looks again and reports them
    // itself.
    if (p && p->code == kStopped) {
      auto text = folder.read("helper.log", 0, std::uint64_t{64} << 20);
      if (!text) return fail(report, {kStopped, "the service is stopped, and " + folder_path + "\\helper.log cannot be read"});
      const std::string tail(last_lines(*text, count.value_or(100)));
      std::fprintf(stderr, "velaxis-ctl: the service is stopped; the end of %s\\helper.log:\n", folder_path.c_str());
      std::fflush(stderr);
      report.set("source", std::string("file"));
      report.set("lines", lines_of(tail));
      if (!report.json()) std::fputs(tail.c_str(), stdout);
      return report.finish(kDone);
    }
    HttpReply reply;
    // get_route has already finished the report when its code is not kDone, so the code is passed
    // on unchanged.
    if (int code = get_route(report, in, "/logs", kHttpBound, reply); code != kDone) return code;
    std::string body = count ? std::string(last_lines(reply.body, *count)) : std::move(reply.body);
    report.set("source", std::string("service"));
    report.set("lines", lines_of(body));
    if (!report.json()) std::fputs(body.c_str(), stdout);
    return report.finish(kDone);
  }
  // Follows until interrupted, after a backlog of the last -n lines (none by default).
  LogFollower follower(folder);
  const std::string now = follower.start_at_end();
  // On standard error, so that the followed text stays clean: from here on nothing is missed.
  std::fprintf(stderr, "velaxis-ctl: following %s\\helper.log\n", folder_path.c_str());
  std::fflush(stderr);
  LineSplitter split;
  emit(report, split, last_lines(now, count.value_or(0)));
  for (;;) {
    emit(report, split, follower.poll());
    std::this_thread::sleep_for(kFollowPeriod);
  }
}

int pipe_probe(Report& report, const Invocation& in) {
  if (!in.args.empty()) return report.finish(kUsage, "pipe-probe takes no arguments");
  HttpReply reply;
  if (int code = get_route(report, in, "/pipe-probe", kProbeBound, reply); code != kDone) return code;
  auto result = json::read<pipe_probe::PipeProbeResult>(reply.body);
  if (!result) {
    return fail(report, {kFailed, "the service's answer to /pipe-probe is not a probe result (" +
                                      result.error().message + ")"});
  }
  report.set("result", Report::Nested([probe = *result](json::Writer& w) {
               json::Codec<pipe_probe::PipeProbeResult>::write(w, probe);
             }));
  report.set("ok", result->ok);
  report.say(reply.body);
  // The service answered, but its probe did not succeed: the details are already in the report,
  // and the exit code is kFailed.
  if (!result->ok) return report.finish(kFailed, "the pipe probe failed; error_layer and error say where");
  report.say("the pipe probe succeeded");
  return report.finish(kDone);
}

int install(Report& report, const Invocation& in) {
  std::optional<std::string> exe, data_dir, data_acl;
  for (std::size_t i = 0; i < in.args.size(); ++i) {
    const std::string& a = in.args[i];
    if (a == "--data-dir" && i + 1 < in.args.size()) {
      data_dir = in.args[++i];
    } else if (a == "--data-acl" && i + 1 < in.args.size()) {
      data_acl = in.args[++i];
    } else if (!exe && !a.starts_with("--")) {
      // The first argument without leading dashes is the executable; a second one is refused as
      // unknown, as is an option without its value.
      exe = a;
    } else {
      return report.finish(kUsage, "unknown argument to install: " + a);
    }
  }
  if (!exe) return report.finish(kUsage, "install needs the path of velaxis-helper.exe");
  if (data_dir.has_value() != data_acl.has_value()) return report.finish(kUsage, "--data-dir and --data-acl go together");
  // The folder comes first: if it cannot be prepared, install returns before the registration is
  // touched.
  if (data_dir) {
    auto opener = make_win32_folder_opener(*data_acl);
    if (!opener) return fail(report, {kUsage, "--data-acl is not a usable security descriptor: " + opener.error().message});
    if (auto r = prepare_data_folder(**opener, *data_dir); !r) {
      const bool foreign = r.error().kind != DataFolderProblem::Kind::failed;
      return fail(report, {foreign ? kForeignFolder : kFailed, describe(r.error())});
    }
    report.say("prepared " + *data_dir);
  }
  scm::ServiceDefinition d;
  d.name = in.service_name;
  d.exe_path = *exe;
  d.display_name = kDisplayName;
  d.description = kDescription;
  d.automatic_start = true;
  // The delays before the first, second and later restarts; the SCM starts its failure count over
  // after 24 hours without a failure.
  d.restart_delays = {5s, 10s, 60s};
  d.reset_period = 24h;
  // N.B. An existing registration is upgraded in place: deleting and creating it again would lose
  // what an administrator set since (delayed start, another start type, their own recovery).
  const bool registered = scm::query(in.service_name).has_value();
  // A query that failed for another reason than a missing service also takes the install path,
  // whose error is then the one reported.
  auto r = registered ? scm::update(d) : scm::install(d);
  if (!r) {
    if (r.error().call == "GetFileAttributesW") return fail(report, {kFailed, "there is no file " + *exe});
    return fail(report, from_scm(r.error()));
  }
  // The Application log finds the service's message table through this key.
  if (auto source = register_event_source(in.service_name, *exe); !source) {
    // The service stays registered. Running install again takes the update path and tries the
    // event source once more.
    return fail(report, {kFailed, "the service is registered, but its event source is not (" + source.error().message + ")"});
  }
  report.set("upgraded", registered);
  report.say((registered ? "updated " : "installed ") + in.service_name);
  return report.finish(kDone);
}

// Stops the service if it runs; kDone when it is stopped afterwards.
// The SCM reports Stopped before the process has ended; an uninstaller that replaces or deletes
// the executable right after would find it still in use.
void wait_for_exit(std::uint32_t pid) {
  if (pid == 0) return;
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  // A process that has already gone, or that may not be opened, is not waited for. The result of
  // the wait below is not examined: after kExitBound the caller carries on.
  if (process == nullptr) return;
  ::WaitForSingleObject(process, static_cast<DWORD>(std::chrono::milliseconds(kExitBound).count()));
  ::CloseHandle(process);
}

std::optional<Problem> stop_service(Report& report, const std::string& name) {
  // The pid is read before the stop, because the SCM no longer gives it once the service is
  // stopped. A failed query leaves 0, and wait_for_exit then does nothing.
  auto before = scm::query(name);
  const std::uint32_t pid = before ? before->process_id : 0;
  auto r = scm::control(name, SERVICE_CONTROL_STOP);
  if (!r) {
    Problem p = from_scm(r.error());
    // Already stopped is the state asked for. put_state has not run on this path, so the report
    // holds no state from here.
    if (p.code == kStopped) return std::nullopt;
    return p;
  }
  auto s = [&] {
    Progress progress("stopping " + name);
    return scm::wait_until_settled(name, kStopBound, SERVICE_STOPPED);
  }();
  if (!s) return from_scm(s.error());
  put_state(report, *s);
  if (s->current_state != SERVICE_STOPPED) {
    return Problem{kFailed, "the service did not stop within " + std::to_string(kStopBound.count()) + " s"};
  }
  wait_for_exit(pid);
  return std::nullopt;
}

std::optional<Problem> start_service(Report& report, const std::string& name) {
  auto r = scm::start(name);
  // Already running is the end state asked for (as Start-Service has it): success, said so.
  if (!r && r.error().error.code == ERROR_SERVICE_ALREADY_RUNNING) {
    report.set("alreadyRunning", true);
    report.say(name + " was already running");
    if (auto s = scm::query(name)) put_state(report, *s);
    return std::nullopt;
  }
  // A service that reports Stopped at once (port taken) makes StartServiceW answer 1053; the
  // status read below tells what happened.
  if (!r && r.error().error.code != ERROR_SERVICE_REQUEST_TIMEOUT) return from_scm(r.error());
  auto s = [&] {
    Progress progress("starting " + name);
    // No target state is given: a start can settle as running or as stopped, and both are handled
    // below.
    return scm::wait_until_settled(name, kStartBound);
  }();
  if (!s) return from_scm(s.error());
  put_state(report, *s);
  if (s->current_state == SERVICE_RUNNING) return std::nullopt;
  if (s->current_state == SERVICE_STOPPED) {
    // The service has just stopped, so no pid is passed and a holder found now is another program.
    // A held port then explains the failed start better than the exit codes do.
    const PortCheck check = check_listener(name, std::nullopt);
    put_holder(report, check);
    if (check.verdict == PortVerdict::foreign || check.verdict == PortVerdict::unattributed) {
      return Problem{kPortHeld, "the service could not start: port 47991 is held by " + describe_holder(check)};
    }
    return Problem{kFailed, "the service stopped during its start (Win32 exit code " + std::to_string(s->win32_exit_code) +
                                ", service-specific " + std::to_string(s->service_specific_exit_code) + ")"};
  }
  return Problem{kFailed, "the service did not finish starting within " + std::to_string(kStartBound.count()) + " s"};
}

int start(Report& report, const Invocation& in) {
  if (!in.args.empty()) return report.finish(kUsage, "start takes no arguments");
  if (auto p = start_service(report, in.service_name)) return fail(report, *p);
  report.say(in.service_name + " is running");
  return report.finish(kDone);
}

int stop(Report& report, const Invocation& in) {
  if (!in.args.empty()) return report.finish(kUsage, "stop takes no arguments");
  if (auto p = stop_service(report, in.service_name)) return fail(report, *p);
  // Needed for a service that was already stopped, where stop_service returns before it reports a
  // state.
  report.set("state", std::string("stopped"));
  report.say(in.service_name + " is stopped");
  return report.finish(kDone);
}

int restart(Report& report, const Invocation& in) {
  if (!in.args.empty()) return report.finish(kUsage, "restart takes no arguments");
  // A service that was not running passes this step, so restart then simply starts it.
  if (auto p = stop_service(report, in.service_name)) return fail(report, *p);
  if (auto p = start_service(report, in.service_name)) return fail(report, *p);
  report.say(in.service_name + " is running");
  return report.finish(kDone);
}

int uninstall(Report& report, const Invocation& in) {
  if (!in.args.empty()) return report.finish(kUsage, "uninstall takes no arguments");
  // Stopped first: the SCM merely marks a running service for deletion and keeps its entry until
  // it ends. A missing service fails here with kNotInstalled.
  if (auto p = stop_service(report, in.service_name)) return fail(report, *p);
  if (auto r = scm::uninstall(in.service_name); !r) return fail(report, from_scm(r.error()));
  // Removed last; if this fails, the service is gone but the command still reports an error.
  if (auto source = remove_event_source(in.service_name); !source) {
    return fail(report, {kFailed, "the service is uninstalled, but its event source stays (" + source.error().message + ")"});
  }
  report.say("uninstalled " + in.service_name);
  return report.finish(kDone);
}

}  // namespace

// Each branch returns the command's exit code unchanged. Names must match exactly, so Status with
// a capital is unknown and ends as kUsage.
int run_command(const Invocation& in) {
  Report report(in.json);
  const auto& c = in.command;
  if (c == "status") return status(report, in);
  if (c == "logs") return logs(report, in);
  if (c == "pipe-probe") return pipe_probe(report, in);
  if (c == "install") return install(report, in);
  if (c == "uninstall") return uninstall(report, in);
  if (c == "start") return start(report, in);
  if (c == "stop") return stop(report, in);
  if (c == "restart") return restart(report, in);
  if (c == "core") return core_command(report, in);
  return report.finish(kUsage, "unknown command " + c + "; velaxis-ctl help lists them");
}

}  // namespace velaxis::ctl
