// The cases every named-pipe layer must pass alike, in the order the pipe probe takes its steps:
// the fake the probe's unit tests stand on and, on Windows, the adapter. Pipe codes are Windows'
// on both builds; the texts are compared too, since the probe reports them.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "os/error.h"
#include "os/named_pipes.h"
#include "support/expected_error.h"
#include "support/pipes_world.h"

namespace velaxis::test {
namespace {

// Both broken-connection codes are needed below: once the peer has closed, a read ends with
// kBrokenPipe (109) and a write with kNoData (232).
constexpr std::uint32_t kFileNotFound = 2;
constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kBrokenPipe = 109;
constexpr std::uint32_t kInvalidName = 123;
constexpr std::uint32_t kNoData = 232;

// Turns results of different value types into one type of optional error, so that expect_error can
// take any of them without being a template.
template <class T>
std::optional<os::OsError> failure(const os::Result<T>& result) {
  return failure_of(result);
}

// A view that owns nothing: the text must outlive the call it is passed to, as the literals in
// these cases do.
std::span<const std::byte> bytes(std::string_view text) { return std::as_bytes(std::span(text)); }

// A failed read comes back as its message in angle brackets, so that a comparison with the
// expected text fails and prints the reason.
std::string read_text(os::PipeStream& end, std::size_t n) {
  std::string out(n, '\0');
  auto read = end.read_exact(std::as_writable_bytes(std::span(out)));
  return read ? out : "<" + read.error().message + ">";
}

// Each test gets a world of its own from the maker. Instances and clients held in a test body are
// destroyed before the fixture, and so before the world that made them.
class PipesConformance : public ::testing::TestWithParam<PipesWorldMaker> {
 protected:
  void SetUp() override { world = GetParam().make(); }

  // A first instance of a fresh name, switched to no-wait as the probe's listener is.
  std::unique_ptr<os::PipeInstance> listener(const std::string& name) {
    auto created = world->pipes().create_instance(name, os::PipeInstanceKind::first);
    EXPECT_TRUE(created) << created.error().message;
    // EXPECT_TRUE does not stop the function, and ASSERT_TRUE cannot be used where a value is
    // returned. A failure therefore goes out as null, which callers must check before using the
    // listener.
    if (!created) return nullptr;
    // The cases run on one thread and open the client after asking accept(), so an accept that
    // waited for a client would hang the test.
    EXPECT_TRUE((*created)->set_wait_mode(os::PipeWaitMode::no_wait));
    return std::move(*created);
  }

  void expect_error(const std::optional<os::OsError>& got, std::uint32_t code) const {
    expect_system_error(got, SystemCode{code}, GetParam().fake);
  }

  std::unique_ptr<PipesWorld> world;
};

TEST_P(PipesConformance, NamesOutsideTheLocalPipeFormAreRefusedBeforeAnyCall) {
  auto& pipes = world->pipes();
  EXPECT_TRUE(pipes.check_name(world->fresh_name()));
  // In order: empty, the prefix alone, another machine's pipe, a backslash inside the name, 309
  // characters where Windows allows 256, and a byte that is not valid UTF-8. The last is joined on
  // as an ordinary literal because a raw string would keep \xff as four characters.
  for (const std::string& name : {std::string(), std::string(R"(\\.\pipe\)"), std::string(R"(\\server\pipe\x)"),
                                 std::string(R"(\\.\pipe\a\b)"), std::string(R"(\\.\pipe\)") + std::string(300, 'x'),
                                 std::string(R"(\\.\pipe\)") + "\xff"}) {
    SCOPED_TRACE(name);
    // All three entry points must agree on the code. For open_client it also tells a malformed
    // name from a well-formed one that does not exist, which gives kFileNotFound.
    expect_error(failure(pipes.check_name(name)), kInvalidName);
    expect_error(failure(pipes.create_instance(name, os::PipeInstanceKind::first)), kInvalidName);
    expect_error(failure(pipes.open_client(name)), kInvalidName);
  }
}

TEST_P(PipesConformance, AClientMeetsTheListenerAndBytesGoBothWays) {
  const auto name = world->fresh_name();
  expect_error(failure(world->pipes().open_client(name)), kFileNotFound);
  auto server = listener(name);
  ASSERT_TRUE(server);
  EXPECT_EQ(server->accept().value(), os::PipeAccept::listening);
  EXPECT_EQ(server->accept().value(), os::PipeAccept::listening) << "asking again changes nothing";

  // The open succeeds with no accept pending, because an existing instance is enough; the accept
  // that follows only reports the connection.
  auto client = world->pipes().open_client(name);
  ASSERT_TRUE(client) << client.error().message;
  EXPECT_EQ(server->accept().value(), os::PipeAccept::connected);

  // The probe's order: the next instance is made, the connected one waits for its frame.
  auto next = world->pipes().create_instance(name, os::PipeInstanceKind::additional);
  // The name is already in use here, so this instance has to be of the additional kind; asking for
  // a first one would be refused.
  ASSERT_TRUE(next) << next.error().message;
  ASSERT_TRUE((*next)->set_wait_mode(os::PipeWaitMode::no_wait));
  // In no-wait mode a read that finds no bytes yet fails at once, so the connected instance goes
  // back to waiting before its frame is read. The mode belongs to one instance, and the new one
  // stays in no-wait.
  ASSERT_TRUE(server->set_wait_mode(os::PipeWaitMode::wait));
  ASSERT_TRUE((*client)->write_all(bytes("ping")));
  EXPECT_EQ(read_text(*server, 4), "ping");
  ASSERT_TRUE(server->write_all(bytes("pong!")));
  EXPECT_EQ(read_text(**client, 5), "pong!");

  // A second client takes the free instance.
  EXPECT_EQ((*next)->accept().value(), os::PipeAccept::listening);
  // The first instance is still tied to the first client, so only the new one can take this
  // client.
  auto second = world->pipes().open_client(name);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ((*next)->accept().value(), os::PipeAccept::connected);

  // The name lasts as long as any instance of it, so every end is closed before the last open. The
  // arrow on the other three reaches the pointer inside the result; server is the pointer itself.
  server.reset();
  next->reset();
  client->reset();
  second->reset();
  SCOPED_TRACE("no instance of the name is left");
  expect_error(failure(world->pipes().open_client(name)), kFileNotFound);
}

TEST_P(PipesConformance, AClientThatLeftBeforeTheAcceptIsGoneUntilDisconnected) {
  const auto name = world->fresh_name();
  auto server = listener(name);
  ASSERT_TRUE(server);
  {
    auto early = world->pipes().open_client(name);
    ASSERT_TRUE(early) << early.error().message;
  }
  // The departed client still occupies the instance, so accept() reports client_gone rather than
  // listening. Only disconnect() frees it for the next client.
  EXPECT_EQ(server->accept().value(), os::PipeAccept::client_gone);
  EXPECT_EQ(server->disconnect().value(), os::PipeDisconnect::disconnected);
  EXPECT_EQ(server->accept().value(), os::PipeAccept::listening);

  auto next = world->pipes().open_client(name);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(server->accept().value(), os::PipeAccept::connected);
  ASSERT_TRUE((*next)->write_all(bytes("again")));
  ASSERT_TRUE(server->set_wait_mode(os::PipeWaitMode::wait));
  EXPECT_EQ(read_text(*server, 5), "again");
}

// What each end sees once the other has gone: how the probe's client learns of a failed echo.
TEST_P(PipesConformance, AnEndWhosePeerClosedFailsWithTheSystemsCode) {
  enum class Gone { client, server };
  // Here gone names the end that is closed and write the operation then tried on the end that is
  // left. The code depends on the operation alone, not on which side closed.
  const struct {
    const char* what;
    Gone gone;
    bool write;
    std::uint32_t code;
  } cases[] = {
      {"server reads, client gone", Gone::client, false, kBrokenPipe},
      {"server writes, client gone", Gone::client, true, kNoData},
      {"client reads, server gone", Gone::server, false, kBrokenPipe},
      {"client writes, server gone", Gone::server, true, kNoData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto name = world->fresh_name();
    auto server = listener(name);
    ASSERT_TRUE(server);
    auto client = world->pipes().open_client(name).value();
    ASSERT_EQ(server->accept().value(), os::PipeAccept::connected);
    ASSERT_TRUE(server->set_wait_mode(os::PipeWaitMode::wait));
    // What was sent before the close is still delivered.
    ASSERT_TRUE(client->write_all(bytes("c")));
    ASSERT_TRUE(server->write_all(bytes("s")));
    // The cast gives both arms of the conditional one type. The reference stays valid because only
    // the opposite end is reset below.
    os::PipeStream& left = c.gone == Gone::client ? static_cast<os::PipeStream&>(*server) : *client;
    // Takes the byte already sent to this end. Left in the pipe, it could satisfy the one-byte
    // read below, which would then succeed instead of failing.
    EXPECT_EQ(read_text(left, 1), c.gone == Gone::client ? "c" : "s");
    if (c.gone == Gone::client) {
      client.reset();
    } else {
      server.reset();
    }
    std::byte one[1];
    expect_error(c.write ? failure(left.write_all(bytes("x"))) : failure(left.read_exact(one)), c.code);
  }
}

TEST_P(PipesConformance, AFirstInstanceOfANameInUseIsRefused) {
  if (const auto why = world->why_first_instance_is_not_enforced(); !why.empty()) GTEST_SKIP() << why;
  const auto name = world->fresh_name();
  auto server = listener(name);
  ASSERT_TRUE(server);
  expect_error(failure(world->pipes().create_instance(name, os::PipeInstanceKind::first)), kAccessDenied);
  // The additional kind still succeeds, which shows that the refusal comes from asking to be first
  // and not from a limit on instances.
  EXPECT_TRUE(world->pipes().create_instance(name, os::PipeInstanceKind::additional));
}

// The maker's name becomes the last part of the test name, as in "/Fake", so it has to be unique
// in the list.
INSTANTIATE_TEST_SUITE_P(Pipes, PipesConformance, ::testing::ValuesIn(pipes_worlds()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velaxis::test
