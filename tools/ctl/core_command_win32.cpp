/*
 * Carries out the `core` command: it lists the running cores of this build, or ends those that the
 * service's current run does not hold. Both take one snapshot first, the service's run and the
 * process list, and give it to find_cores and stop_orphan_core, which judge the processes. Results
 * go into the Report as named values and as sentences. An unreadable process list fails the
 * command before anything is listed or ended.
 */
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "build/expected_digest.h"
#include "core_command_win32.h"
#include "core_scan.h"
#include "elevation_win32.h"
#include "exit_codes.h"
#include "os/files.h"
#include "os/processes.h"
#include "process_list_win32.h"
#include "scm.h"

namespace velaxis::ctl {

namespace {

namespace scm = scm_client;

// The service's current run, when it runs: its process as the SCM names it, created when.
// N.B. A creation time that cannot be read counts as the earliest: every child of that pid is
// then taken for the run's, so that `core stop` errs towards leaving a core alone.
std::optional<ServiceRun> current_run(const std::string& name) {
  // A service that is starting or stopping still has a run as long as the SCM names a process for
  // it. Without a run, held_by_run answers false, so a core found then counts as an orphan.
  auto state = scm::query(name);
  if (!state || state->current_state == SERVICE_STOPPED || state->process_id == 0) return std::nullopt;
  ServiceRun run{state->process_id, 0};
  auto& processes = os::system_processes();
  if (auto process = processes.open(run.pid, os::ProcessAccess::query_limited)) {
    if (auto created = processes.creation_time(*process)) run.start_time = *created;
  }
  return run;
}

// "2026-12-21 12:00:05 UTC" from a FILETIME number.
std::string utc_text(std::uint64_t filetime) {
  // Low half first: 0x100000002 splits into 2 and 1. The number 0 reads as 1601-01-01 00:00:00
  // UTC.
  FILETIME ft{static_cast<DWORD>(filetime), static_cast<DWORD>(filetime >> 32)};
  SYSTEMTIME st{};
  if (!::FileTimeToSystemTime(&ft, &st)) return std::to_string(filetime);
  // Six WORDs of at most five digits, nine fixed characters and the terminator make exactly 40.
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u UTC", st.wYear, st.wMonth, st.wDay, st.wHour,
                st.wMinute, st.wSecond);
  return text;
}

std::string_view outcome_word(CoreStopOutcome outcome) {
  switch (outcome) {
    case CoreStopOutcome::ended: return "ended";
    case CoreStopOutcome::not_running: return "notRunning";
    case CoreStopOutcome::held: return "held";
    case CoreStopOutcome::not_a_core: return "notACore";
    case CoreStopOutcome::unverifiable: return "unverifiable";
    case CoreStopOutcome::not_ended: return "notEnded";
  }
  return "unverifiable";
}

std::optional<std::uint32_t> parse_pid(const std::string& text) {
  // Ten digits are as many as 4294967295 has, so stoull cannot overflow; the digit test refuses
  // the signs and spaces stoull would take. 4294967296 gets past this line and is refused by the
  // range test below.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const auto n = std::stoull(text);
  if (n > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

struct Scan {
  std::optional<ServiceRun> run;
  std::vector<ProcessEntry> entries;
};

// Returns the sentence that says what failed, or nullopt on success, so a value here means
// failure. A service that is not running is no failure: out.run is then empty.
std::optional<std::string> scan(const std::string& name, Scan& out) {
  out.run = current_run(name);
  auto entries = process_list();
  if (!entries) return "the list of processes cannot be read (" + entries.error().message + ")";
  out.entries = std::move(*entries);
  return std::nullopt;
}

int list(Report& report, const Invocation& in, bool orphans_only) {
  const std::string_view expected = build::expected_core_digest();
  Scan s;
  if (auto problem = scan(in.service_name, s)) return report.finish(kFailed, *problem);
  if (s.run) {
    report.set("servicePid", std::uint64_t{s.run->pid});
  } else {
    report.set("servicePid", nullptr);
  }
  std::vector<CoreProcess> cores =
      find_cores(os::system_processes(), os::system_files(), expected, s.entries, s.run);
  if (orphans_only) std::erase_if(cores, [](const CoreProcess& c) { return c.held_by_service; });
  // The lambda keeps its own copy of the cores, so it does not depend on when the report calls it.
  report.set("cores", Report::Nested([cores](json::Writer& w) {
               w.begin_array();
               for (const auto& c : cores) {
                 w.begin_object().key("pid").number(c.pid).key("startTime").number(c.start_time);
                 w.key("started").string(utc_text(c.start_time)).key("heldByService").boolean(c.held_by_service);
                 w.key("image").string(c.image_path).end_object();
               }
               w.end_array();
             }));
  // Tested before cores.empty(), which holds as well with an empty digest and would hide the
  // reason.
  if (expected.empty()) {
    report.say("no core of this build runs: this build may run no core (its core digest is empty)");
  } else if (cores.empty()) {
    report.say(orphans_only ? "no orphan core runs" : "no core of this build runs");
  } else {
    const std::string what = orphans_only ? " orphan core" : " core of this build";
    // One core gives "1 orphan core runs:", two give "2 orphan cores run:".
    report.say(std::to_string(cores.size()) + what + (cores.size() == 1 ? " runs:" : "s run:"));
    for (const auto& c : cores) {
      report.say("  pid " + std::to_string(c.pid) + ", started " + utc_text(c.start_time) + ", " +
                 (c.held_by_service ? "held by the service's current run" : "an orphan (no run of the service holds it)") +
                 ": " + c.image_path);
    }
  }
  return report.finish(kDone);
}

int stop(Report& report, const Invocation& in) {
  if (in.args.size() != 2) return report.finish(kUsage, "core stop takes one process id, or --orphans");
  const bool all = in.args[1] == "--orphans";
  // For --orphans this is nullopt; pid is read only where `all` is false, and there the next test
  // has proved that it has a value.
  const auto pid = parse_pid(in.args[1]);
  if (!all && !pid) return report.finish(kUsage, "core stop takes a process id: " + in.args[1]);
  if (!runs_as_administrator()) {
    return report.finish(kAccessDenied, "core stop is for administrators: run velaxis-ctl from an elevated prompt");
  }
  Scan s;
  if (auto problem = scan(in.service_name, s)) return report.finish(kFailed, *problem);
  const std::string_view expected = build::expected_core_digest();
  if (!all) {
    const auto r = stop_orphan_core(os::system_processes(), os::system_files(), expected, s.entries, *pid, s.run);
    report.set("pid", std::uint64_t{*pid});
    report.set("outcome", std::string(outcome_word(r.outcome)));
    // For a single pid anything but ended is a failure, even a process already gone; the outcome
    // word tells the cases apart.
    if (r.outcome != CoreStopOutcome::ended) return report.finish(kFailed, r.sentence);
    report.say(r.sentence);
    return report.finish(kDone);
  }
  std::vector<std::uint64_t> ended;
  std::vector<std::string> left;
  for (const auto& core :
       find_cores(os::system_processes(), os::system_files(), expected, s.entries, s.run)) {
    if (core.held_by_service) continue;
    // find_cores has let go of its files and handles by now, so each core is proved anew before it
    // is ended.
    const auto r = stop_orphan_core(os::system_processes(), os::system_files(), expected, s.entries, core.pid, s.run);
    if (r.outcome == CoreStopOutcome::ended) {
      ended.push_back(core.pid);
      report.say(r.sentence);
    } else if (r.outcome != CoreStopOutcome::not_running) {
      // A core that went away by itself is listed neither as ended nor as left alone.
      left.push_back(r.sentence);
    }
  }
  report.set("endedPids", ended);
  report.set("leftAlone", left);
  if (ended.empty() && left.empty()) report.say("no orphan core runs");
  // One core left alone fails the whole command, though others may have been ended; endedPids
  // above still names those.
  if (!left.empty()) {
    std::string sentence;
    for (const auto& l : left) sentence += (sentence.empty() ? "" : "; ") + l;
    return report.finish(kFailed, sentence);
  }
  return report.finish(kDone);
}

}  // namespace

int core_command(Report& report, const Invocation& in) {
  if (in.args.empty()) return list(report, in, false);
  if (in.args.size() == 1 && in.args[0] == "--orphans") return list(report, in, true);
  if (in.args[0] == "stop") return stop(report, in);
  return report.finish(kUsage, "unknown argument to core: " + in.args[0]);
}

}  // namespace velaxis::ctl
