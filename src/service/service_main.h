#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "service/body.h"

namespace velaxis::service {

// The asynchronous runtime's name, as the runtime-creation failure names it.
inline constexpr std::string_view kRuntimeName = "Boost.Asio";

struct ServiceMainDeps {
  std::function<std::expected<std::unique_ptr<runtime::Runtime>, std::string>()> create_runtime;
  // Does not return in the product.
  std::function<void(std::string_view)> terminate_unreportable;
  // run_service_body with the process's pieces, on the runtime it is given.
  std::function<BodyResult(runtime::Runtime&)> run_body;
};

// The service's main function after the SCM's arguments were set aside: build the runtime, run
// one body on it, shut it down without waiting for its blocking work.
void run_service_main(const ServiceMainDeps& deps);

}  // namespace velaxis::service
