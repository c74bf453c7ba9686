// BCrypt through the digest of a real multi-MiB file, read the way the service reads a core.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "launcher/file_digest.h"
#include "os/files.h"
#include "os/win32/handle.h"
#include "support/scratch_dir.h"

namespace velaxis::launcher {
namespace {

TEST(Win32Digest, GeneratedFileMatchesTheNativeDigest) {
  test::ScratchDir dir;
  // The same generated content as the native SHA-256 test; its digest comes from Python's hashlib.
  std::string data(5 * 1024 * 1024 + 123, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  {
    os::win32::UniqueHandle h(
        ::CreateFileW(dir.wide("core.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(h);
    DWORD n = 0;
    ASSERT_TRUE(::WriteFile(h.get(), data.data(), static_cast<DWORD>(data.size()), &n, nullptr));
    ASSERT_EQ(n, data.size());
  }
  EXPECT_EQ(sha256_file(os::system_files(), dir.path("core.bin")),
            "e51ab879f1e8d929011951a5e5814f3f7eb6562ca1181b43aebe1dd380787e39");
  EXPECT_EQ(sha256_file(os::system_files(), dir.path("missing.bin")).error().code, 2u);
}

}  // namespace
}  // namespace velaxis::launcher
