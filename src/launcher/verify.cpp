/*
 * Compares an actual digest with the expected one, words the refusal that names both, and
 * constructs the verifier.
 */
#include "launcher/verify.h"

namespace velaxis::launcher {

bool digest_matches(std::string_view expected, std::string_view actual) noexcept {
  // An empty expected digest matches nothing, not even an empty actual one. The comparison is
  // exact, so "AB" and "ab" differ.
  return !expected.empty() && actual == expected;
}

std::string digest_refusal_message(std::string_view expected, std::string_view actual) {
  std::string text = "The SHA256 hash of the program requesting execution is: ";
  text += actual;
  text += ". The helper program only allows execution of applications with the SHA256 hash: ";
  text += expected;
  text += '.';
  return text;
}

CoreVerifier::CoreVerifier(std::string expected_digest, os::Files& files, os::Threads& threads, os::Clock& clock)
    : expected_(std::move(expected_digest)), files_(files), in_flight_(files, threads, clock) {}

}  // namespace velaxis::launcher
