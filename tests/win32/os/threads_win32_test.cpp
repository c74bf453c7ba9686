/*
 * Checks that a thread started through the port carries the name it was given: the thread reads
 * its own description and passes it back through a promise.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "os/threads.h"
#include "os/utf8.h"
#include "support/bounded_wait.h"

namespace velaxis::os {
namespace {

using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);

TEST(Win32Threads, StartedThreadsCarryTheirDescription) {
  // Looked up at run time, so the test needs no import of the function to load.
  auto get = reinterpret_cast<GetThreadDescriptionFn>(
      reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  ASSERT_NE(get, nullptr);
  for (std::string name : {"w4b-hash", "core-stderr-mirror"}) {
    std::promise<std::string> seen;
    auto future = seen.get_future();
    ASSERT_TRUE(system_threads().start_detached(name, [&] {
      PWSTR text = nullptr;
      std::string out = "<none>";
      if (SUCCEEDED(get(::GetCurrentThread(), &text)) && text != nullptr) {
        out = wide_to_utf8(text).value_or("<bad>");
        ::LocalFree(text);
      }
      seen.set_value(out);
    }));
    EXPECT_EQ(test::get_within(future, "the name the thread saw"), name);  // no length limit on Windows
  }
}

}  // namespace
}  // namespace velaxis::os
