/*
 * Drives Client over a fake transport: a test queues the replies in the order its calls will use
 * them, then inspects the recorded requests. Request bodies are parsed with the service's own
 * readers, so a check on a field covers the JSON in between. The client carries an epoch, a
 * generation and a core from one call to the next, so the order of calls within a test matters.
 * Most tests set the epoch first; this spares the ping, and request i then belongs to call i.
 */
#include "guikit/client.h"

#include <gtest/gtest.h>

#include <limits>

#include "unit/guikit/fake_transport.h"
#include "hub/procedures/owner_params.h"

namespace velaxis::guikit {
namespace {

using testing::FakeTransport;

constexpr std::uint64_t kEpoch = 0x7FFF'FFFF'FFFF'FFFCULL;
// Smaller than kEpoch on purpose of the checks below: a new epoch is taken because it differs, not
// because it is higher. Both need more than the 53 bits a double keeps.
constexpr std::uint64_t kNextEpoch = 0x1234'5678'9ABC'DEF0ULL;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
// A made-up identity in place of the running process's, at the top of both types so that a
// narrowed number shows in the request.
const SelfIdentity kSelf{kU32Max, kU64Max};

// `path` goes into the JSON as it is, so it must need no escaping; a backslash would have to come
// in doubled. The numbers are written as plain decimals.
std::string started(std::uint64_t epoch, std::uint32_t pid, std::uint64_t start_time, std::string_view path) {
  return R"({"core":{"canonicalPath":")" + std::string(path) + R"(","pid":)" + std::to_string(pid) +
         R"(,"startTime":)" + std::to_string(start_time) + R"(},"helperBootEpoch":)" + std::to_string(epoch) +
         R"(,"idempotent":false,"sessionId":"s","status":"started"})";
}

std::string status_only(std::uint64_t epoch, std::string_view status) {
  return R"({"helperBootEpoch":)" + std::to_string(epoch) + R"(,"status":")" + std::string(status) + R"("})";
}

// `transport` stands before `client` because members are built in this order and the client is
// given it. Each test gets a new pair, with generation 1, no epoch and no core.
struct ClientTest : ::testing::Test {
  FakeTransport transport;
  Client client{transport, ClientSettings{"s"}, kSelf};

  // `i` counts all requests, a ping included. ASSERT macros need a void function, so a body that
  // cannot be read is recorded as a failure and default parameters are returned.
  hub::OwnerStartParams start_sent(std::size_t i) {
    EXPECT_EQ(transport.requests.at(i).target, "/owner-start");
    auto p = hub::read_owner_start_params(transport.requests.at(i).body);
    EXPECT_TRUE(p) << p.error().message;
    return p.value_or(hub::OwnerStartParams{});
  }
  hub::OwnerStopParams stop_sent(std::size_t i) {
    EXPECT_EQ(transport.requests.at(i).target, "/owner-stop");
    auto p = hub::read_owner_stop_params(transport.requests.at(i).body);
    EXPECT_TRUE(p) << p.error().message;
    return p.value_or(hub::OwnerStopParams{});
  }
};

TEST_F(ClientTest, LearnsTheEpochFirstAndSendsEveryNumberWhole) {
  // No epoch is set here, so owner_start has to ping first: the ping is request 0 and the start
  // request 1.
  transport.ping(std::to_string(kEpoch));
  transport.answer(started(kEpoch, kU32Max, kU64Max, "core"));
  const auto out = client.owner_start(R"(C:\core.exe)", "-c x", std::nullopt, false);
  ASSERT_EQ(out.result, VX_GUI_OK) << out.error;
  ASSERT_EQ(transport.requests.size(), 2u);
  EXPECT_EQ(transport.requests[0], (HttpRequest{HttpRequest::Method::get, "/ping", {}, std::chrono::milliseconds(2000)}));
  // The fixture sets nothing but the session, so 2000 ms for the ping and 10000 ms for the start
  // are what the client uses by itself.
  EXPECT_EQ(transport.requests[1].timeout, std::chrono::milliseconds(10000));
  // Read back by the service's own reader: not one bit lost on the way.
  EXPECT_EQ(start_sent(1), (hub::OwnerStartParams{R"(C:\core.exe)", "-c x", "s", kU32Max, kU64Max, 1, kEpoch,
                                                  std::nullopt}));
  // The core kept is the one the answer names, "core", not the program path that was asked for.
  EXPECT_EQ(client.core(), (CoreIdentity{kU32Max, kU64Max, "core"}));
}

TEST_F(ClientTest, AnEpochMismatchIsLearntAndTheOldCoreNamedAsStale) {
  client.set_epoch(kEpoch);
  transport.answer(started(kEpoch, 40, 1000, "core"));
  transport.answer(status_only(kNextEpoch, "epochMismatch"));
  transport.answer(started(kNextEpoch, 44, 2000, "core"));
  ASSERT_EQ(client.owner_start("p", "a", std::nullopt, false).result, VX_GUI_OK);
  // The service restarted meanwhile.
  const auto refused = client.owner_start("p", "a", std::nullopt, false);
  // The client takes the new epoch from the refusal but does not send again by itself; the caller
  // sees the mismatch and has to repeat the start.
  ASSERT_TRUE(refused.answer);
  EXPECT_EQ(status_of(refused.answer->status), VX_GUI_STATUS_EPOCH_MISMATCH);
  EXPECT_EQ(client.epoch(), kNextEpoch);
  ASSERT_EQ(client.owner_start("p", "a", std::nullopt, false).result, VX_GUI_OK);
  const auto third = start_sent(2);
  EXPECT_EQ(third.expected_helper_boot_epoch, kNextEpoch);
  // Core 40 was started under kEpoch and the client now holds kNextEpoch, so the retry names it
  // although the caller passed no stale core.
  EXPECT_EQ(third.stale_core, (hub::CoreIdentity{40, 1000, "core"}));
  // The core of the current run is never named as stale.
  transport.answer(status_only(kNextEpoch, "busy"));
  (void)client.owner_start("p", "a", std::nullopt, false);
  EXPECT_EQ(start_sent(3).stale_core, std::nullopt);
}

TEST_F(ClientTest, AStaleCoreGivenIsSentAsGiven) {
  client.set_epoch(kEpoch);
  transport.answer(status_only(kEpoch, "busy"));
  (void)client.owner_start("p", "a", CoreIdentity{kU32Max, kU64Max, R"(\\?\C:\old.exe)"}, false);
  EXPECT_EQ(start_sent(0).stale_core, (hub::CoreIdentity{kU32Max, kU64Max, R"(\\?\C:\old.exe)"}));
}

TEST_F(ClientTest, GenerationsMoveOnWhereTheServiceRetiresThem) {
  client.set_epoch(kEpoch);
  // `sent` is the generation the request must carry, `after` the one the client holds once the
  // answer is in.
  struct Step {
    enum { start, fresh_start, stop } kind;
    std::string answer;
    std::uint64_t sent;
    std::uint64_t after;
  };
  // A fresh start moves on before it sends (1 to 2). The other moves follow the answer: "stopped"
  // takes 2 to 3, and "staleRejected" with a null reason takes 3 to 4. With
  // "sameGenerationDifferentSession" the generation stays at 2, since the refusal is about the
  // session.
  const Step steps[] = {
      {Step::start, started(kEpoch, 40, 1000, "core"), 1, 1},
      {Step::start, started(kEpoch, 40, 1000, "core"), 1, 1},        // idempotent: same generation
      {Step::fresh_start, started(kEpoch, 41, 1001, "core"), 2, 2},  // a fresh core of its own
      {Step::start, R"({"helperBootEpoch":)" + std::to_string(kEpoch) +
                        R"(,"reason":"sameGenerationDifferentSession","status":"staleRejected"})",
       2, 2},
      {Step::stop, status_only(kEpoch, "stopped"), 2, 3},  // retired
      {Step::stop, status_only(kEpoch, "epochMismatch"), 3, 3},  // not examined: not retired
      {Step::start, R"({"helperBootEpoch":)" + std::to_string(kEpoch) + R"(,"reason":null,"status":"staleRejected"})",
       3, 4},
  };
  // Each step makes exactly one request, so `i` is also the index of its request.
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    transport.answer(steps[i].answer);
    if (steps[i].kind == Step::stop) {
      (void)client.owner_stop();
      EXPECT_EQ(stop_sent(i).owner_generation, steps[i].sent);
    } else {
      (void)client.owner_start("p", "a", std::nullopt, steps[i].kind == Step::fresh_start);
      EXPECT_EQ(start_sent(i).owner_generation, steps[i].sent);
    }
    EXPECT_EQ(client.generation(), steps[i].after);
  }
}

TEST_F(ClientTest, OwnerStopNamesTheKeptCoreAndForgetsItOnceStopped) {
  client.set_epoch(kEpoch);
  transport.answer(started(kEpoch, 40, kU64Max, "core"));
  transport.answer(status_only(kEpoch, "failed"));
  transport.answer(status_only(kEpoch, "stopped"));
  transport.answer(status_only(kEpoch, "notRunning"));
  (void)client.owner_start("p", "a", std::nullopt, false);
  (void)client.owner_stop();
  // The start kept core 40, and the stop names it without being told. This stop is answered
  // "failed", so the next one can name the core again.
  EXPECT_EQ(stop_sent(1).core, (hub::CoreIdentity{40, kU64Max, "core"}));
  EXPECT_EQ(transport.requests[1].timeout, std::chrono::milliseconds(6000));
  EXPECT_TRUE(client.core()) << "a core whose exit was not confirmed is still ours";
  (void)client.owner_stop();
  EXPECT_FALSE(client.core());
  (void)client.owner_stop();
  // With the core forgotten, a stop is still sent, just without a core.
  EXPECT_EQ(stop_sent(3).core, std::nullopt);
}

TEST_F(ClientTest, ARestoredCoreIsNamedByBothRequests) {
  client.set_epoch(kEpoch);
  client.restore_core(CoreIdentity{7, kU64Max, "saved"});
  transport.answer(status_only(kEpoch, "busy"));
  transport.answer(status_only(kEpoch, "reclaimed"));
  (void)client.owner_start("p", "a", std::nullopt, false);
  // Unlike a core started in the current run, a restored one is named as stale even though the
  // epoch has not changed. "busy" leaves it in place for the stop that follows, and "reclaimed"
  // then drops it as "stopped" would.
  EXPECT_EQ(start_sent(0).stale_core, (hub::CoreIdentity{7, kU64Max, "saved"}));
  (void)client.owner_stop();
  EXPECT_EQ(stop_sent(1).core, (hub::CoreIdentity{7, kU64Max, "saved"}));
  EXPECT_FALSE(client.core());
}

TEST_F(ClientTest, FailuresOfTheWayAreTold) {
  client.set_epoch(kEpoch);
  transport.fail(TransportFailure::refused);
  transport.fail(TransportFailure::timed_out);
  transport.answer("Request body deserialize error: x at line 1 column 1", 400);
  transport.answer("not json");
  EXPECT_EQ(client.owner_start("p", "a", std::nullopt, false).result, VX_GUI_E_CONNECT);
  EXPECT_EQ(client.owner_start("p", "a", std::nullopt, false).result, VX_GUI_E_TIMEOUT);
  const auto rejected = client.owner_start("p", "a", std::nullopt, false);
  // A reply other than success keeps its status and text for the caller; the unreadable one below
  // keeps its text too.
  EXPECT_EQ(rejected.result, VX_GUI_E_HTTP);
  EXPECT_EQ(rejected.http_status, 400u);
  EXPECT_EQ(rejected.body, "Request body deserialize error: x at line 1 column 1");
  const auto unreadable = client.owner_start("p", "a", std::nullopt, false);
  EXPECT_EQ(unreadable.result, VX_GUI_E_BAD_ANSWER);
  EXPECT_EQ(unreadable.body, "not json");
  // No reply is queued for this fifth call: the byte 0xFF never occurs in UTF-8, so the program
  // path is refused as an argument.
  EXPECT_EQ(client.owner_start("p\xff", "a", std::nullopt, false).result, VX_GUI_E_INVALID_ARGUMENT);
}

TEST_F(ClientTest, APingWithoutEpochStopsTheRequest) {
  transport.ping("");
  EXPECT_EQ(client.owner_stop().result, VX_GUI_E_BAD_ANSWER);
  // The single request is the ping; without an epoch the stop itself is not sent.
  EXPECT_EQ(transport.requests.size(), 1u);
}

TEST(GuikitEpochHeader, OnlyTheDecimalOfAU64) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> value;
  };
  // The largest value fits and one more does not. Zero is good by itself, but a leading zero, a
  // sign, a blank on either side or an exponent makes the text invalid, even where a lenient
  // parser would read 4.
  const Case cases[] = {{"0", 0},
                        {"9223372036854775804", 0x7FFF'FFFF'FFFF'FFFCULL},
                        {"18446744073709551615", kU64Max},
                        {"18446744073709551616", std::nullopt},
                        {"", std::nullopt},
                        {"04", std::nullopt},
                        {"-4", std::nullopt},
                        {"+4", std::nullopt},
                        {" 4", std::nullopt},
                        {"4 ", std::nullopt},
                        {"4e3", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_epoch_header(c.text), c.value);
  }
}

}  // namespace
}  // namespace velaxis::guikit
