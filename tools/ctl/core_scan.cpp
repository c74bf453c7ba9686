/*
 * Tells this build's cores from other processes by hashing the executables they run, and ends one
 * when the service does not hold it. find_cores goes through a whole process list and drops what
 * it cannot read; stop_orphan_core takes one pid, repeats the proof on its own handle and turns
 * each doubt into an outcome with a sentence. No state is kept between calls, and the system is
 * reached through the os::Processes and os::Files passed in.
 */
#include "core_scan.h"

#include <algorithm>
#include <map>

#include "launcher/digest_match.h"
#include "launcher/file_digest.h"
#include "launcher/held_executable.h"
#include "process_identity/image_path.h"
#include "process_identity/liveness.h"
#include "process_identity/terminate_child.h"

namespace velaxis::ctl {

// With a run of pid 800 started at 5000, a child of 800 created at 5000 or 7000 is held; one
// created at 4000 belonged to an earlier process 800 and is not. Without a run nothing is held.
bool held_by_run(const ProcessEntry& entry, std::uint64_t start_time, const std::optional<ServiceRun>& run) {
  return run && entry.parent_pid == run->pid && start_time >= run->start_time;
}

namespace {

// The file at a process's image path, held, and what it is.
struct ImageFile {
  enum class Kind { core, other, unreadable };
  // Starts as unreadable, so the early returns in examine need only fill in the error.
  Kind kind = Kind::unreadable;
  std::string error;  // unreadable: why
  // Set for core and other alike; the file stays held as long as this ImageFile lives.
  std::optional<launcher::HeldExecutable> held;
  os::FileIdentity identity;
};

ImageFile examine(os::Files& files, const std::string& path, std::string_view expected) {
  ImageFile image;
  auto held = launcher::hold_executable(files, path);
  if (!held) {
    image.error = held.error().message;
    return image;
  }
  auto digest = launcher::sha256_readable(held->file(), launcher::kMaxCoreFileSize, [] { return false; });
  // Digest and identity both come from the held file, not from the path again, so they describe
  // one and the same file.
  auto identity = held->file().identity();
  if (!digest || !identity) {
    image.error = (digest ? identity.error() : digest.error()).message;
    return image;
  }
  image.kind = launcher::digest_matches(expected, *digest) ? ImageFile::Kind::core : ImageFile::Kind::other;
  image.identity = *identity;
  image.held = std::move(*held);
  return image;
}

// Whether the process runs `file`: false only when the system names another file. Where it cannot
// tell (Wine never can), the file at the image path stands for the one it runs.
bool runs(os::Processes& processes, const os::ProcessHandle& process, const os::FileIdentity& file) {
  const auto running = processes.image_identity(process);
  return !running || *running == file;
}

}  // namespace

std::vector<CoreProcess> find_cores(os::Processes& processes, os::Files& files, std::string_view expected_digest,
                                    std::span<const ProcessEntry> entries, const std::optional<ServiceRun>& run) {
  std::vector<CoreProcess> cores;
  if (expected_digest.empty()) return cores;
  // Many processes run the same few files: each is read once, and let go at once.
  std::map<std::string, std::optional<os::FileIdentity>> core_files;
  for (const auto& entry : entries) {
    // Pid 0 is the system's idle entry, not a process that can be opened.
    if (entry.pid == 0) continue;
    auto process = processes.open(entry.pid, os::ProcessAccess::query_limited);
    if (!process) continue;
    // Time and path are read through one handle, so they belong to one process even if the pid
    // changes hands.
    const auto created = process_identity::process_creation_time(processes, *process);
    auto path = processes.image_path(*process);
    if (!created || !path) continue;
    const std::string key = process_identity::normalize_image_path(*path);
    // A path found here with nullopt was examined before and is no core or unreadable; it is not
    // read again.
    auto file = core_files.find(key);
    if (file == core_files.end()) {
      const ImageFile image = examine(files, *path, expected_digest);
      file = core_files.emplace(key, image.kind == ImageFile::Kind::core ? std::optional(image.identity) : std::nullopt)
                 .first;
    }
    // Checked per process, not per path: a process started before its file was replaced runs
    // another file than the one hashed.
    if (!file->second || !runs(processes, *process, *file->second)) continue;
    cores.push_back({entry.pid, *created, std::move(*path), held_by_run(entry, *created, run)});
  }
  return cores;
}

CoreStopResult stop_orphan_core(os::Processes& processes, os::Files& files, std::string_view expected_digest,
                                std::span<const ProcessEntry> entries, std::uint32_t pid,
                                const std::optional<ServiceRun>& run) {
  using enum CoreStopOutcome;
  const std::string who = "process " + std::to_string(pid);
  const auto entry = std::ranges::find(entries, pid, &ProcessEntry::pid);
  // The entry supplies the parent pid for held_by_run, so a pid that is not in the list goes no
  // further.
  if (pid == 0 || entry == entries.end()) return {not_running, "no " + who + " runs"};
  if (expected_digest.empty()) {
    return {not_a_core, "this build may run no core (its core digest is empty), so " + who +
                            " is none of its cores; it is left alone"};
  }
  // All rights are asked for at once, so the process examined through this handle is the one
  // terminated and waited for.
  auto opened = processes.open(pid, os::ProcessAccess::query_limited | os::ProcessAccess::synchronize |
                                        os::ProcessAccess::terminate);
  if (!opened) {
    if (os::is_no_such_process(opened.error())) return {not_running, "no " + who + " runs"};
    return {unverifiable, who + " cannot be opened to end it (" + opened.error().message + "); it is left alone"};
  }
  // The handle closes on every return below, with `opened`.
  const os::ProcessHandle& process = *opened;
  const auto created = processes.creation_time(process);
  auto path = processes.image_path(process);
  if (!created || !path) {
    return {unverifiable, who + " cannot be examined (" + (created ? path.error() : created.error()).message +
                              "); it is left alone"};
  }
  // Tested before the file is hashed, which a held core does not need; when it is true, run has a
  // value.
  if (held_by_run(*entry, *created, run)) {
    return {held, who + " is the core the service's current run holds (service pid " + std::to_string(run->pid) +
                      "); it is not an orphan, and is left alone"};
  }
  // N.B. Held from before it is hashed until the process is ended: the path cannot come to name
  // another file meanwhile.
  const ImageFile image = examine(files, *path, expected_digest);
  if (image.kind == ImageFile::Kind::unreadable) {
    return {unverifiable, "the executable of " + who + ", " + *path + ", cannot be read (" + image.error +
                              "); it is left alone"};
  }
  if (image.kind == ImageFile::Kind::other) {
    return {not_a_core, who + " runs " + *path + ", which is not a core of this build; it is left alone"};
  }
  if (!runs(processes, process, image.identity)) {
    return {unverifiable, who + " runs another file than the one " + *path + " names now; it is left alone"};
  }
  // N.B. The pid may have been given to another process while the file was hashed.
  const auto created_again = process_identity::process_creation_time(processes, process);
  if (!created_again || *created_again != *created) return {not_running, who + " is no longer running"};
  if (auto ended = processes.terminate(process, process_identity::kTerminationExitCode); !ended) {
    return {not_ended, who + " could not be ended (" + ended.error().message + ")"};
  }
  // terminate may return before the process is gone, so ended is reported only after the wait has
  // seen it exit.
  const auto waited = processes.wait(process, kCoreExitWait);
  if (!waited || *waited != os::WaitOutcome::exited) {
    return {not_ended, who + " was told to end but had not ended after " + std::to_string(kCoreExitWait.count()) + " s"};
  }
  return {ended, "ended the orphan core, " + who + " (" + *path + ")"};
}

}  // namespace velaxis::ctl
