#pragma once

#include <windows.h>

#include <cstdint>

#include "os/error.h"
#include "os/files.h"

namespace velaxis::os::win32 {

// The 128-bit id where the file system has one (ReFS numbers need all 128 bits); otherwise
// the older 64-bit index with the 32-bit volume serial number, which NTFS and FAT fill in.
inline Result<FileIdentity> identity_of(HANDLE h) {
  FILE_ID_INFO info{};
  if (::GetFileInformationByHandleEx(h, FileIdInfo, &info, sizeof info)) {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    static_assert(sizeof info.FileId.Identifier == 16);
    for (int i = 0; i < 8; ++i) low |= static_cast<std::uint64_t>(info.FileId.Identifier[i]) << (8 * i);
    for (int i = 0; i < 8; ++i) high |= static_cast<std::uint64_t>(info.FileId.Identifier[8 + i]) << (8 * i);
    return FileIdentity{info.VolumeSerialNumber, high, low};
  }
  BY_HANDLE_FILE_INFORMATION basic{};
  if (!::GetFileInformationByHandle(h, &basic)) return std::unexpected(last_os_error());
  return FileIdentity{basic.dwVolumeSerialNumber, 0,
                      (static_cast<std::uint64_t>(basic.nFileIndexHigh) << 32) | basic.nFileIndexLow};
}

}  // namespace velaxis::os::win32
