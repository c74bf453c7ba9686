// The setup program, the service and the operator tool carry one version: what a person sees in
// the setup's properties is what gets installed.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/utf8.h"
#include "support/wine_path.h"

namespace {

// Lookup failures are stored as marker text in these strings instead of being raised, so a failed
// comparison in the test prints the reason.
struct Version {
  std::string file_version;     // the fixed record, a.b.c.d
  std::string product_version;  // the fixed record
  std::string file_text;        // StringFileInfo FileVersion
  std::string product_text;     // StringFileInfo ProductVersion
};

// Uses the first language and code page pair the resource lists; any further pairs are not looked
// at.
std::string text_value(std::vector<std::byte>& block, const std::wstring& name) {
  struct Translation { WORD language; WORD codepage; };
  Translation* translations = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &length) ||
      length < sizeof(Translation)) {
    return "<no translation>";
  }
  wchar_t query[64];
  // The string table's name is the pair in hex, four digits each: language 0x0409 with code page
  // 0x04b0 gives \StringFileInfo\040904b0\.
  swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\", translations->language, translations->codepage);
  void* value = nullptr;
  if (!::VerQueryValueW(block.data(), (query + name).c_str(), &value, &length) || length == 0) return "<absent>";
  // For string values the length counts characters, including the terminating null, which has to
  // come off or the text would never equal the project version.
  std::wstring text(static_cast<const wchar_t*>(value), length);
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return velaxis::os::wide_to_utf8(text).value_or("<not UTF-16>");
}

Version version_of(const char* unix_path) {
  const std::wstring exe = velaxis::os::utf8_to_wide(velaxis::test::wine_path(unix_path)).value();
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  if (size == 0) return {"<no version resource>", "", "", ""};
  // VerQueryValueW hands out pointers into this buffer, so it must outlive both the fixed record
  // and the text lookups below.
  std::vector<std::byte> block(size);
  if (!::GetFileVersionInfoW(exe.c_str(), 0, size, block.data())) return {"<unreadable>", "", "", ""};
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length);
  auto dotted = [](DWORD ms, DWORD ls) {
    return std::to_string(HIWORD(ms)) + "." + std::to_string(LOWORD(ms)) + "." + std::to_string(HIWORD(ls)) + "." +
           std::to_string(LOWORD(ls));
  };
  Version v;
  if (fixed != nullptr) {
    v.file_version = dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    v.product_version = dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
  }
  v.file_text = text_value(block, L"FileVersion");
  v.product_text = text_value(block, L"ProductVersion");
  return v;
}

TEST(VersionMatch, SetupServiceAndToolCarryTheProjectVersion) {
  const std::string version = VELAXIS_VERSION;
  for (const char* exe : {VELAXIS_SETUP_EXE, VELAXIS_HELPER_EXE, VELAXIS_CTL_EXE}) {
    SCOPED_TRACE(exe);
    const Version v = version_of(exe);
    EXPECT_EQ(v.file_version, version + ".0");
    EXPECT_EQ(v.product_version, version + ".0");
    EXPECT_EQ(v.file_text, version);
    EXPECT_EQ(v.product_text, version);
  }
}

}  // namespace
