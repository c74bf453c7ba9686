#include "service/shutdown_pass.h"

#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace velaxis::service {

void run_shutdown_pass(const ShutdownPass& pass, std::chrono::milliseconds deadline) noexcept {
  if (!pass) return;
  try {
    std::optional<boost::asio::io_context> runtime;
    try {
      runtime.emplace(1);
    } catch (...) {
      return;  // no runtime, no pass
    }
    // `detached` drops an exception that ends the pass: a failed pass is simply over.
    boost::asio::co_spawn(*runtime, pass(), boost::asio::detached);
    runtime->run_for(deadline);
    // N.B. Destroying the runtime here destroys a pass still suspended at a waiting point, so
    // nothing of it runs after we return.
  } catch (...) {
  }
}

}  // namespace velaxis::service
