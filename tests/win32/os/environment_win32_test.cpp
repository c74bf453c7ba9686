// The environment adapter against the real process environment: "ProgramData" is the one value
// the service takes from it, and an unset, empty or broken value must come out as such.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "os/environment.h"

namespace velaxis::os {
namespace {

constexpr wchar_t kName[] = L"ProgramData";

// Puts the process's own ProgramData back, whatever a test set.
class ProgramDataVariable : public ::testing::Test {
 protected:
  void SetUp() override {
    const DWORD needed = ::GetEnvironmentVariableW(kName, nullptr, 0);
    if (needed == 0) return;  // unset (or empty, which no Wine or Windows process starts with)
    std::wstring value(needed, L'\0');
    const DWORD n = ::GetEnvironmentVariableW(kName, value.data(), needed);
    value.resize(n);
    saved_ = value;
  }
  void TearDown() override { set(saved_); }

  static void set(const std::optional<std::wstring>& value) {
    ASSERT_TRUE(::SetEnvironmentVariableW(kName, value ? value->c_str() : nullptr)) << ::GetLastError();
  }

 private:
  std::optional<std::wstring> saved_;
};

TEST_F(ProgramDataVariable, UnsetEmptyAndBrokenValuesComeOutAsSuch) {
  struct Case {
    const char* what;
    std::optional<std::wstring> value;
    std::optional<std::string> expected;
  };
  const std::wstring long_folder = L"C:\\" + std::wstring(300, L'd');  // past the first buffer
  const Case cases[] = {
      {"unset", std::nullopt, std::nullopt},
      {"set but empty", L"", ""},
      {"lone high surrogate", L"C:\\Data\xD800", std::nullopt},
      {"lone low surrogate first", L"\xDC00:\\Data", std::nullopt},
      {"surrogates in the wrong order", L"C:\\\xDE00\xD83D", std::nullopt},
      {"a surrogate pair", L"C:\\\xD83D\xDE00", "C:\\\xF0\x9F\x98\x80"},
      {"longer than the first buffer", long_folder + L"\x00E9", "C:\\" + std::string(300, 'd') + "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set(c.value);
    EXPECT_EQ(environment_variable("ProgramData"), c.expected);
  }
}

}  // namespace
}  // namespace velaxis::os
