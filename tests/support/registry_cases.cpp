// The cases every registry layer must pass alike: the fake the watchdog's unit tests stand on
// and, on Windows, the adapter on a scratch key of this user's hive. Registry codes are Windows'
// on both builds; the texts are compared too, since the watchdog logs them.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "fakes/fake_registry.h"
#include "os/error.h"
#include "os/registry.h"
#include "support/expected_error.h"
#include "support/registry_world.h"

namespace velaxis::test {
namespace {

using namespace std::literals;

constexpr std::uint32_t kFileNotFound = 2;
constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kInvalidName = 123;
constexpr std::uint32_t kKeyDeleted = 1018;

template <class T>
std::optional<os::OsError> failure(const os::Result<T>& result) {
  return failure_of(result);
}

class RegistryConformance : public ::testing::TestWithParam<RegistryWorldMaker> {
 protected:
  void SetUp() override { world = GetParam().make(); }
  os::Result<std::unique_ptr<os::RegistryKey>> open(std::string_view name, os::RegistryAccess access) {
    return world->registry().open_users_key(world->key(name), access);
  }
  void expect_error(const std::optional<os::OsError>& got, std::uint32_t code) const {
    expect_system_error(got, SystemCode{code}, GetParam().fake);
  }

  std::unique_ptr<RegistryWorld> world;
};

TEST_P(RegistryConformance, ValuesComeBackWholeWithTheirType) {
  const struct {
    const char* name;
    os::RegistryValue value;
  } cases[] = {
      {"ProxyEnable", fakes::dword_value(1)},
      {"ProxyServer", fakes::text_value(os::kRegSz, u"127.0.0.1:7890\0"sv)},
      {"Multi", fakes::text_value(os::kRegMultiSz, u"a\0b\0\0"sv)},
      {"Big-endian", fakes::raw_value(os::kRegDwordBigEndian, "\0\0\0\1"sv)},
      {"Empty", fakes::raw_value(0, "")},
      // Larger than a first read: the data is read whole, however large.
      {"Large", fakes::raw_value(os::kRegBinary, std::string(5000, 'x'))},
  };
  for (const auto& c : cases) world->set("", c.name, c.value);
  auto key = open("", os::RegistryAccess::query);
  ASSERT_TRUE(key) << key.error().message;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ((*key)->query(c.name).value(), std::optional(c.value));
  }
  EXPECT_EQ((*key)->query("AutoConfigURL").value(), std::nullopt) << "a missing value is no error";
}

// Windows stores text as it was given, and a reader must cope with text that lacks its NUL.
TEST_P(RegistryConformance, TextIsStoredAsGivenWithoutAddingATerminator) {
  if (!GetParam().fake && running_under_wine()) {
    GTEST_SKIP() << "Wine adds a terminating NUL to REG_SZ data written without one";
  }
  const auto unterminated = fakes::text_value(os::kRegSz, u"127.0.0.1:7890"sv);
  world->set("", "ProxyServer", unterminated);
  EXPECT_EQ(open("", os::RegistryAccess::query).value()->query("ProxyServer").value(), std::optional(unterminated));
}

TEST_P(RegistryConformance, MissingOrMalformedKeysAreRefusedWithTheSystemsCode) {
  world->make_key("Internet Settings");
  const struct {
    std::string subkey;
    std::uint32_t code;
  } cases[] = {
      {world->key("missing"), kFileNotFound},
      {world->key("missing\\below"), kFileNotFound},
      {"S-1-5-21-0-0-0-99999\\Software", kFileNotFound},  // a hive that is not loaded
      {"", kInvalidName},
      {"\\" + world->key(""), kInvalidName},
      {world->key("Internet Settings") + "\\", kInvalidName},
      {world->key("") + "\\\\Internet Settings", kInvalidName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subkey);
    expect_error(failure(world->registry().open_users_key(c.subkey, os::RegistryAccess::query)), c.code);
  }
  // Key names are compared without regard to case.
  std::string other_case = world->key("internet settings");
  EXPECT_TRUE(world->registry().open_users_key(other_case, os::RegistryAccess::query));
}

TEST_P(RegistryConformance, AKeyWritesOnlyWhenOpenedForIt) {
  world->set("", "ProxyEnable", fakes::dword_value(1));
  auto reader = open("", os::RegistryAccess::query).value();
  expect_error(failure(reader->set_dword("ProxyEnable", 0)), kAccessDenied);
  auto writer = open("", os::RegistryAccess::set).value();
  ASSERT_TRUE(writer->set_dword("ProxyEnable", 0x01020304));
  EXPECT_EQ(reader->query("ProxyEnable").value(), std::optional(fakes::dword_value(0x01020304)));
}

TEST_P(RegistryConformance, AnOpenKeyThatIsDeletedAnswersSo) {
  world->make_key("gone");
  world->set("gone", "ProxyEnable", fakes::dword_value(1));
  auto reader = open("gone", os::RegistryAccess::query).value();
  auto writer = open("gone", os::RegistryAccess::set).value();
  world->delete_key("gone");
  expect_error(failure(reader->query("ProxyEnable")), kKeyDeleted);
  expect_error(failure(writer->set_dword("ProxyEnable", 0)), kKeyDeleted);
}

// A user can make a key of their hive a link to another key, even of another hive: the watchdog
// must never write through one.
TEST_P(RegistryConformance, ALinkOnTheWayIsRefusedNeverFollowed) {
  world->make_key("target\\below");
  if (const auto why = world->make_link("link", "target"); !why.empty()) GTEST_SKIP() << why;
  for (const char* name : {"link", "link\\below"}) {
    SCOPED_TRACE(name);
    for (const auto access : {os::RegistryAccess::query, os::RegistryAccess::set}) {
      auto opened = open(name, access);
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), os::registry_link_refused());
    }
  }
  EXPECT_TRUE(open("target\\below", os::RegistryAccess::set)) << "the key linked to is no link";
}

INSTANTIATE_TEST_SUITE_P(Registry, RegistryConformance, ::testing::ValuesIn(registry_worlds()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velaxis::test
