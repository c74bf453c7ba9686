#pragma once

// What the shared cases of the ports expect a failure to read: the code, and the system's text
// for it, which reaches helper.log. The fakes carry Windows' own texts; Wine renders texts of its
// own ("File not found." for 2 where Windows has "The system cannot find the file specified."),
// so under Wine a fake is held to Windows' texts and only the adapter to Wine's.

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "fakes/system_error.h"
#include "os/error.h"

namespace velaxis::test {

inline bool running_under_wine() {
#ifdef _WIN32
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// A failure as each build reports it. `posix` is 0 for a failure that has Windows' code on
// both builds (pipes, the registry, a sharing violation): natively only a fake reports those.
struct SystemCode {
  std::uint32_t windows;
  int posix = 0;
};

inline void expect_system_error(const std::optional<os::OsError>& got, SystemCode want, bool from_fake) {
  ASSERT_TRUE(got) << "succeeded";
#ifdef _WIN32
  const os::OsError expected = from_fake && running_under_wine() ? fakes::windows_error(want.windows)
                                                                 : os::os_error_from_code(want.windows);
#else
  (void)from_fake;
  const os::OsError expected = want.posix == 0 ? fakes::windows_error(want.windows)
                                               : os::os_error_from_code(static_cast<std::uint32_t>(want.posix));
#endif
  EXPECT_EQ(got->message, expected.message);
  EXPECT_EQ(got->code, expected.code);
}

template <class T>
std::optional<os::OsError> failure_of(const os::Result<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

}  // namespace velaxis::test
