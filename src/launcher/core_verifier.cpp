/*
 * Sets up the verifier so that direct hashing and the deadline-bound hashing of in_flight_ go
 * through the same os::Files.
 */
#include "launcher/core_verifier.h"

namespace velaxis::launcher {

CoreVerifier::CoreVerifier(std::string expected_digest, os::Files& files, os::Threads& threads, os::Clock& clock,
                           CoreFolders folders)
    : expected_(std::move(expected_digest)), files_(files), in_flight_(files, threads, clock), folders_(std::move(folders)) {}

}  // namespace velaxis::launcher
