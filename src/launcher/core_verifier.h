#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/core_folders.h"
#include "launcher/digest_match.h"
#include "launcher/held_executable.h"
#include "launcher/file_digest.h"
#include "launcher/in_flight_hashes.h"
#include "os/clock.h"
#include "os/files.h"
#include "os/threads.h"

namespace velaxis::launcher {

// Verification of core executables against the one digest this build may run. The composition
// root makes one for the process, with build::expected_core_digest() and the real ports; tests
// make their own with fakes.
class CoreVerifier {
 public:
  CoreVerifier(std::string expected_digest, os::Files& files, os::Threads& threads, os::Clock& clock,
               CoreFolders folders);

  // A copy of the expected digest (64 lower-case hex digits, or empty).
  std::string expected_digest() const { return expected_; }
  bool digest_matches(std::string_view actual) const noexcept { return launcher::digest_matches(expected_, actual); }
  std::string digest_refusal_message(std::string_view actual) const {
    return launcher::digest_refusal_message(expected_, actual);
  }

  // Whether the held core may run from where it is: nullopt, or the refusal naming the folder
  // that someone other than the trusted accounts owns or may change. Ask only once its digest
  // matched, and before it is started.
  std::optional<std::string> folder_refusal(const HeldExecutable& held) const { return folders_.refusal(held); }

  // Synchronous, unbounded in time.
  os::Result<std::string> sha256_file(const std::string& path) const { return launcher::sha256_file(files_, path); }

  // At most about `budget` of waiting; the hold and the hash run on a "w4b-hash" thread that
  // is shared by concurrent calls for the same path and stops once every caller has given up.
  // The path is checked before anything opens it (see InFlightHashes).
  HashOutcome hash_with_deadline(const std::string& path, std::chrono::steady_clock::duration budget) {
    return in_flight_.hash_with_deadline(path, budget);
  }
  // The same, keeping the hold of the hashed file for a launch: present with a digest.
  HeldHash hold_and_hash(const std::string& path, std::chrono::steady_clock::duration budget,
                         const sync::OneShot<>* cancel = nullptr) {
    return in_flight_.hold_and_hash(path, budget, cancel);
  }

 private:
  std::string expected_;
  os::Files& files_;
  InFlightHashes in_flight_;
  CoreFolders folders_;
};

}  // namespace velaxis::launcher
