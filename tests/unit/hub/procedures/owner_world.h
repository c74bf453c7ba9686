#pragma once

// The owner procedures with fakes beneath: a core file with the expected digest, GUI processes
// to ask from, and readers of what the procedures answered and logged.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_clock.h"
#include "fakes/fake_files.h"
#include "fakes/fake_processes.h"
#include "fakes/fake_security_source.h"
#include "fakes/fake_threads.h"
#include "hub/procedures/decision_record.h"
#include "hub/procedures/owner_start.h"
#include "hub/procedures/owner_stop.h"
#include "json/writer.h"
#include "log/channel.h"
#include "log/file.h"
#include "logged_decision.h"
#include "support/bounded_wait.h"

namespace velaxis::hub::testing {

inline constexpr char kCore[] = R"(C:\Velaxis\core.exe)";
inline constexpr char kAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
inline constexpr std::uint64_t kEpoch = 0x1234'5678'0000'0004ULL;
inline constexpr std::uint64_t kGuiStart = 133'400'000'000'000'000ULL;

// A GUI process that asks.
struct Gui {
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;
  std::string session;
};

// Member order matters: the core mirrors and hash jobs (`threads`) end before the log channel
// and the files go, and the channel's own worker (`log_threads`) after it.
class OwnerWorld : public ::testing::Test {
 public:
  OwnerWorld() {
    processes.set_clock(&clock);
    files.use_security(security);
    processes.set_files(&files);
    files.add_file(kCore, "abc");
  }
  ~OwnerWorld() override {
    for (const auto& c : processes.creations()) processes.stderr_pipe(c.pid)->close_write();
    threads.join_all();
  }

  Gui gui(std::string session = "session-A-0123456789") {
    const auto start_time = kGuiStart + 1000 * ++guis_;
    return Gui{processes.add_process(start_time, R"(C:\gui.exe)"), start_time, std::move(session)};
  }

  OwnerStartParams start_params(const Gui& g, std::uint64_t generation) const {
    return OwnerStartParams{kCore, "run", g.session, g.pid, g.start_time, generation, kEpoch, std::nullopt};
  }
  OwnerStopParams stop_params(const Gui& g, std::uint64_t generation) const {
    return OwnerStopParams{g.session, g.pid, g.start_time, generation, kEpoch, std::nullopt};
  }

  std::string start(const OwnerStartParams& params) { return text(owner_start(deps, params)); }
  OwnerAnswer start_answer(const Gui& g, std::uint64_t generation) {
    return owner_start(deps, start_params(g, generation));
  }
  std::string start(const Gui& g, std::uint64_t generation) { return start(start_params(g, generation)); }
  std::string stop(const OwnerStopParams& params) { return text(owner_stop(deps, params)); }
  std::string stop(const Gui& g, std::uint64_t generation) { return stop(stop_params(g, generation)); }

  // An owner-start during whose digest check `spent` passes on the clock: the check still gets
  // its digest, so every later budget is cut from what remains.
  std::string start_spending(const OwnerStartParams& params, std::chrono::milliseconds spent) {
    auto gate = files.block_reads(params.path);
    auto answer = std::async(std::launch::async, [&] { return start(params); });
    // The request waits for the job, which cannot end before the gate opens; the time passes
    // in that wait, which still ends with the digest.
    clock.wait_for_waiters(1);
    clock.advance_when_waits_end(spent);
    gate->open();
    return test::get_within(answer, "the start's answer");
  }

  static std::string text(const OwnerAnswer& answer) { return json::write(json::Value(answer_json(answer))).value(); }

  // The decision records logged so far, as JSON text, each taken once.
  std::vector<std::string> take_records() {
    std::vector<std::string> records;
    const auto lines = log.recent_lines_snapshot();
    for (std::size_t i = seen_lines_; i < lines.size(); ++i) {
      std::string_view line = lines[i];
      if (line.starts_with(kDecisionLogPrefix)) {
        line.remove_prefix(kDecisionLogPrefix.size());
        if (line.ends_with('\n')) line.remove_suffix(1);
        records.emplace_back(line);
      }
    }
    seen_lines_ = lines.size();
    return records;
  }

  // The one record the last request logged.
  std::string record() {
    auto records = take_records();
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? std::string() : records.back();
  }

  // The one record the last request logged, read.
  LoggedDecision decision() { return read_decision(record()); }

  std::uint32_t slot_core_pid() {
    auto locked = slot.lock_slot();
    return locked.child() ? processes.process_id(locked.child()->process).value() : 0;
  }
  std::optional<slot::SlotOwner> slot_owner() { return slot.lock_slot().owner(); }
  slot::LedgerEntry ledger(const Gui& g) {
    auto locked = slot.lock_slot();
    return locked.generations().find({g.pid, g.start_time}).value_or(slot::LedgerEntry{});
  }

  fakes::FakeSecuritySource security;  // what held folders answer; outlives the files
  fakes::FakeFiles files;
  fakes::FakeClock clock;
  fakes::FakeProcesses processes;
  fakes::FakeThreads log_threads;
  log::LogFile file{files, clock, std::nullopt};
  log::LogChannel log{file, log_threads};
  fakes::FakeThreads threads;
  launcher::CoreVerifier verifier{kAbc, files, threads, clock, launcher::CoreFolders{security, launcher::TrustedAccounts("S-1-5-18", false)}};
  slot::CoreSlot slot{processes, clock};
  OwnerDeps deps{slot, files, processes, threads, clock, verifier, log, kEpoch};

 private:
  std::uint64_t guis_ = 0;
  std::size_t seen_lines_ = 0;
};

}  // namespace velaxis::hub::testing
