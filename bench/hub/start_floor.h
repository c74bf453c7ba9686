#pragma once

#include <string>
#include <string_view>

#include "launcher/core_child.h"
#include "launcher/core_verifier.h"

namespace velaxis::bench {

// What no start of a core can avoid, done directly with the same calls: hold the file, hash the
// held file, compare the digest, spawn it. `micros` receives the time those took; the child is
// returned for the caller to stop. Exits the program when any of it fails, since a floor that
// did less than a start would flatter it.
launcher::CoreChild floor_start(const launcher::CoreVerifier& verifier, const std::string& core, std::string_view arg,
                                double& micros);

}  // namespace velaxis::bench
