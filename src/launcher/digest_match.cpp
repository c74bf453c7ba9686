/*
 * Compares two digest texts and words the refusal for a mismatch.
 */
#include "launcher/digest_match.h"

namespace velaxis::launcher {

bool digest_matches(std::string_view expected, std::string_view actual) noexcept {
  // Without the first test, two empty texts would compare equal and pass.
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

}  // namespace velaxis::launcher
