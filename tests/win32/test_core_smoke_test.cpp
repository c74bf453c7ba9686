// One run of the Windows test core the way the service starts a core: CreateProcessW with a
// quoted command line and an inherited pipe on standard error. Catches a test core whose CRT
// translates line ends or splits its argument differently from the documented rules.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "test_core_path.h"

namespace {

std::wstring widen(std::string_view text) {
  std::wstring out(text.size(), L'\0');
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                      static_cast<int>(out.size()));
  out.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  return out;
}

TEST(TestCoreUnderWine, MirrorsRawBytesAndKeepsAQuotedArgumentWhole) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
  ASSERT_TRUE(::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = write_end;
  const std::wstring program = widen(velaxis::test::kTestCorePath);
  // The argument has blanks, so it must arrive as one argument: any other count exits 64.
  std::wstring command_line = L"\"" + program + L"\" \"stderr-raw:one two%0D%0Athree;exit:5\"";
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &process))
      << ::GetLastError();
  ::CloseHandle(write_end);

  std::string bytes;
  char buffer[512];
  DWORD n = 0;
  while (::ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  ::CloseHandle(read_end);

  ASSERT_EQ(::WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
  DWORD exit_code = 0;
  ASSERT_TRUE(::GetExitCodeProcess(process.hProcess, &exit_code));
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);

  EXPECT_EQ(bytes, "one two\r\nthree");
  EXPECT_EQ(exit_code, 5u);
}

}  // namespace
