// The version resource of velaxis-helper.exe as Windows reads it: the test flavour, which runs
// only the test core, says in its file description that it is a test build.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/utf8.h"
#include "support/wine_path.h"

namespace {

// The service executable as Wine names it.
std::wstring helper_exe() { return velaxis::os::utf8_to_wide(velaxis::test::wine_path(VELAXIS_HELPER_EXE)).value(); }

std::string string_file_info(const std::wstring& exe, const std::wstring& name) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  if (size == 0) return "<no version resource: " + std::to_string(::GetLastError()) + ">";
  std::vector<std::byte> block(size);
  if (!::GetFileVersionInfoW(exe.c_str(), 0, size, block.data())) return "<unreadable>";
  void* value = nullptr;
  UINT length = 0;
  const std::wstring query = L"\\StringFileInfo\\040904B0\\" + name;
  if (!::VerQueryValueW(block.data(), query.c_str(), &value, &length) || length == 0) return "<absent>";
  std::wstring text(static_cast<const wchar_t*>(value), length);
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return velaxis::os::wide_to_utf8(text).value_or("<not UTF-16>");
}

TEST(HelperVersionInfo, FileDescriptionNamesTheFlavour) {
#ifdef VELAXIS_TEST_FLAVOUR
  const std::string expected = "Velaxis helper service (test build: runs only the test core, never ship it)";
#else
  const std::string expected = "Velaxis helper service";
#endif
  EXPECT_EQ(string_file_info(helper_exe(), L"FileDescription"), expected);
  EXPECT_EQ(string_file_info(helper_exe(), L"OriginalFilename"), "velaxis-helper.exe");
}

}  // namespace
