#pragma once

// Which running processes are cores of this build, and which of them the service's current run
// holds: what `velaxis-ctl core` lists and `core stop` acts on. Portable over the OS port, so
// that every case is a row of a test.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/files.h"
#include "os/processes.h"

namespace velaxis::ctl {

// One line of the system's process list.
struct ProcessEntry {
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;  // as the system recorded it at creation; the parent may be gone
};

// The service's current run: its process and the creation time of that process.
struct ServiceRun {
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;
};

struct CoreProcess {
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;  // creation FILETIME as one number
  std::string image_path;
  bool held_by_service = false;
};

// Whether the service's current run holds a core: the service keeps one core and starts every
// core itself, so its cores are the children of its current process. The service tells nobody
// which core is in its slot, so this is the one mark there is.
// N.B. A parent id outlives its process and may be given to another: a child counts only when it
// was created after the service's process was, which a reused id's earlier child was not.
bool held_by_run(const ProcessEntry& entry, std::uint64_t start_time, const std::optional<ServiceRun>& run);

// The cores among `entries`: processes whose executable has the expected digest. The file at the
// process's image path is held and hashed (launcher::hold_executable: the local path rule and a
// core's size bound), and must be the very file the process runs; where the system cannot tell
// which file a process runs, that file stands for it. Each distinct executable is read once; a
// process or a file that cannot be read is left out, as is every process when the expected digest
// is empty.
std::vector<CoreProcess> find_cores(os::Processes& processes, os::Files& files, std::string_view expected_digest,
                                    std::span<const ProcessEntry> entries, const std::optional<ServiceRun>& run);

enum class CoreStopOutcome { ended, not_running, held, not_a_core, unverifiable, not_ended };

struct CoreStopResult {
  CoreStopOutcome outcome = CoreStopOutcome::unverifiable;
  std::string sentence;
};

// How long `core stop` waits for an ended core to be gone.
inline constexpr std::chrono::seconds kCoreExitWait{5};

// Ends process `pid` when it is an orphan core: it runs this build's core (proved as find_cores
// proves it, the file held from before it is hashed until the process is ended, and the process's
// creation time the same before and after) and the service's current run does not hold it.
// Anything else is left alone, and the sentence says why.
CoreStopResult stop_orphan_core(os::Processes& processes, os::Files& files, std::string_view expected_digest,
                                std::span<const ProcessEntry> entries, std::uint32_t pid,
                                const std::optional<ServiceRun>& run);

}  // namespace velaxis::ctl
