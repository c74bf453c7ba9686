/*
 * Drives run_service_main with lambdas in place of its partners. One test makes create_runtime
 * fail and checks the exact text handed to terminate_unreportable and that the body is skipped.
 * The other builds a real runtime and checks by address that the body is given that same object.
 */
#include "service/service_main.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/runtime.h"

namespace velaxis::service {
namespace {

TEST(ServiceMain, RuntimeThatCannotBeBuiltEndsTheProcessNamingTheRuntime) {
  std::vector<std::string> events;
  run_service_main(ServiceMainDeps{
      .create_runtime = []() -> std::expected<std::unique_ptr<runtime::Runtime>, std::string> {
        return std::unexpected("thread start failed: Resource temporarily unavailable (os error 11)");
      },
      .terminate_unreportable = [&](std::string_view text) { events.push_back("terminate " + std::string(text)); },
      .run_body = [&](runtime::Runtime&) -> BodyResult {
        events.push_back("body");
        return {};
      },
  });
  EXPECT_EQ(events, (std::vector<std::string>{"terminate Boost.Asio runtime creation failed: thread start failed: "
                                              "Resource temporarily unavailable (os error 11)"}));
}

TEST(ServiceMain, RunsTheBodyOnTheRuntimeItBuilt) {
  runtime::Runtime* built = nullptr;
  runtime::Runtime* given = nullptr;
  run_service_main(ServiceMainDeps{
      .create_runtime = [&]() -> std::expected<std::unique_ptr<runtime::Runtime>, std::string> {
        auto runtime = runtime::Runtime::create(1);
        // Only the address is kept, since ownership leaves with the returned pointer. The checks
        // at the end compare `built` and do not dereference it, as the runtime may be gone by
        // then.
        if (runtime) built = runtime->get();
        return runtime;
      },
      .terminate_unreportable = [](std::string_view text) { FAIL() << text; },
      .run_body = [&](runtime::Runtime& runtime) -> BodyResult {
        given = &runtime;
        // A body that fails must not end in terminate_unreportable, whose lambda here fails the
        // test.
        return std::unexpected(ServiceBodyError{"bind 127.0.0.1:47991 failed: in use"});
      },
  });
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(given, built);
}

}  // namespace
}  // namespace velaxis::service
