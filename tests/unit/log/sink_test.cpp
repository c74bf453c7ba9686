#include "log/sink.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/recording_sink.h"

namespace velaxis::log {
namespace {

using Messages = std::vector<std::string>;

// A sink with nothing but its file takes from a batch exactly the messages the share admits, in
// order; with no share given, all of them.
TEST(Sink, WriteLinesTakesWhatTheShareAdmitsInOrder) {
  const std::string_view batch[] = {"[ipc-out] a", "b", "[ipc-out] long one", "c"};
  struct Case {
    std::string_view name;
    FileShare share;
    Messages written;
  };
  const Case kCases[] = {
      {"all", [](std::string_view) { return true; }, {"[ipc-out] a", "b", "[ipc-out] long one", "c"}},
      {"none", [](std::string_view) { return false; }, {}},
      {"short ones", [](std::string_view m) { return m.size() < 12; }, {"[ipc-out] a", "b", "c"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fakes::RecordingSink sink;
    Sink& as_sink = sink;
    as_sink.write_lines(batch, c.share);
    EXPECT_EQ(sink.messages(), c.written);
  }
  fakes::RecordingSink sink;
  static_cast<Sink&>(sink).write_lines(batch);
  EXPECT_EQ(sink.messages(), (Messages{"[ipc-out] a", "b", "[ipc-out] long one", "c"}));
}

// Logging never fails towards its caller, not even when the share it was handed throws: what came
// before is written, the rest of the batch is lost.
TEST(Sink, AShareThatThrowsEndsTheBatchQuietly) {
  const std::string_view batch[] = {"a", "b", "c"};
  fakes::RecordingSink sink;
  static_cast<Sink&>(sink).write_lines(batch, [](std::string_view m) {
    if (m == "b") throw std::runtime_error("share");
    return true;
  });
  EXPECT_EQ(sink.messages(), (Messages{"a"}));
}

}  // namespace
}  // namespace velaxis::log
