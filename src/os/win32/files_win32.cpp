#include <windows.h>
#include <winternl.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <limits>
#include <string>

#include "os/files.h"
#include "os/win32/file_identity.h"
#include "os/utf8.h"
#include "os/win32/folder_security_win32.h"
#include "os/win32/handle.h"

namespace velaxis::os {
namespace {

using win32::UniqueHandle;

// winerror.h of mingw-w64 lacks it: "The object manager encountered a reparse point while
// retrieving an object."
constexpr DWORD kReparsePointEncountered = 4395;

// On every open: a server behind the name (a pipe, a redirector) may identify the service but
// never act as it. Without it CreateFileW offers impersonation level Impersonation.
constexpr DWORD kIdentifyOnly = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

DWORD share_flags(Share share) {
  DWORD flags = 0;
  if (has(share, Share::read)) flags |= FILE_SHARE_READ;
  if (has(share, Share::write)) flags |= FILE_SHARE_WRITE;
  if (has(share, Share::del)) flags |= FILE_SHARE_DELETE;
  return flags;
}

// Paths that are not valid UTF-8 cannot name a file; report them the way Windows reports a
// malformed name. Nor can a path with a NUL: the call would see only the text before it, a
// different file from the one asked for.
Result<std::wstring> wide_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected(os_error_from_code(ERROR_INVALID_NAME));
  auto wide = utf8_to_wide(path);
  if (!wide) return std::unexpected(os_error_from_code(ERROR_INVALID_NAME));
  return std::move(*wide);
}

Result<std::uint64_t> size_of(HANDLE h) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h, &size)) return std::unexpected(last_os_error());
  return static_cast<std::uint64_t>(size.QuadPart);
}

// ReadFile and WriteFile take a DWORD count; larger spans are served in part, which the
// interface allows.
DWORD clamp_count(std::size_t n) {
  constexpr std::size_t kMax = 0x40000000;  // 1 GiB, well inside DWORD
  return static_cast<DWORD>(n < kMax ? n : kMax);
}

using win32::identity_of;

// GetFinalPathNameByHandleW, normalized, with the drive letter. Too small a buffer is answered
// with the size needed (terminating NUL included) or, by Wine, with 0 and ERROR_MORE_DATA: both
// grow the buffer, up to the longest path Windows has.
Result<std::wstring> final_path_of(HANDLE h) {
  constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  constexpr std::size_t kLongest = 32768;
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), kFlags);
    if (n == 0) {
      const OsError error = last_os_error();
      if (error.code != ERROR_MORE_DATA || buf.size() >= kLongest) return std::unexpected(error);
      buf.resize(std::min(buf.size() * 2, kLongest));
      continue;
    }
    if (n >= buf.size()) {
      if (buf.size() >= kLongest) return std::unexpected(os_error_from_code(ERROR_FILENAME_EXCED_RANGE));
      buf.resize(std::max<std::size_t>(n, buf.size() + 1));
      continue;
    }
    buf.resize(n);
    return buf;
  }
}

// The drive of a path in the "X:\..." or "\\?\X:\..." form, as "X:"; empty for any other form.
std::wstring drive_of(const std::wstring& path) {
  std::wstring_view rest(path);
  if (rest.starts_with(L"\\\\?\\")) rest.remove_prefix(4);
  if (rest.size() >= 3 && rest[1] == L':' && (rest[2] == L'\\' || rest[2] == L'/')) return std::wstring(rest.substr(0, 2));
  return {};
}

// Wine answers GetFinalPathNameByHandleW for a path longer than MAX_PATH with ERROR_MORE_DATA
// whatever the buffer: there the final path is built from the drive the file was opened on and
// the file's name on its volume (FileNameInfo). Should the drive be the wrong one (a mount point
// of another volume on the way), the path leads elsewhere and the holds refuse the file.
Result<std::wstring> final_path_by_name(HANDLE h, const std::wstring& opened_as) {
  const auto drive = drive_of(opened_as);
  if (drive.empty()) return std::unexpected(os_error_from_code(ERROR_MORE_DATA));
  constexpr std::size_t kBytes = sizeof(FILE_NAME_INFO) + 32768 * sizeof(WCHAR);
  auto buffer = std::make_unique<std::byte[]>(kBytes);
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.get());
  if (!::GetFileInformationByHandleEx(h, FileNameInfo, info, static_cast<DWORD>(kBytes))) {
    return std::unexpected(last_os_error());
  }
  std::wstring name(info->FileName, info->FileNameLength / sizeof(WCHAR));
  if (name.empty() || name.front() != L'\\') return std::unexpected(os_error_from_code(ERROR_INVALID_NAME));
  return L"\\\\?\\" + drive + name;
}

class Win32Readable final : public ReadableFile {
 public:
  explicit Win32Readable(UniqueHandle h, std::wstring opened_as = {})
      : h_(std::move(h)), opened_as_(std::move(opened_as)) {}

  Result<std::size_t> read(std::span<std::byte> buf) override {
    DWORD got = 0;
    if (!::ReadFile(h_.get(), buf.data(), clamp_count(buf.size()), &got, nullptr)) {
      return std::unexpected(last_os_error());
    }
    return static_cast<std::size_t>(got);
  }

  Result<std::uint64_t> size() override { return size_of(h_.get()); }

  Result<std::string> final_path() override {
    auto wide = final_path_of(h_.get());
    if (!wide && wide.error().code == ERROR_MORE_DATA) wide = final_path_by_name(h_.get(), opened_as_);
    if (!wide) return std::unexpected(wide.error());
    auto text = wide_to_utf8(*wide);
    if (!text) return std::unexpected(os_error_from_code(ERROR_INVALID_NAME));
    return std::move(*text);
  }

  Result<FileIdentity> identity() override { return identity_of(h_.get()); }

 private:
  UniqueHandle h_;
  std::wstring opened_as_;
};

class Win32Appendable final : public AppendableFile {
 public:
  explicit Win32Appendable(UniqueHandle h) : h_(std::move(h)) {}

  Result<std::uint64_t> size() override { return size_of(h_.get()); }

  // The handle has FILE_APPEND_DATA without FILE_WRITE_DATA, so every write lands at the end
  // of the file, whoever else appends to it.
  Result<std::size_t> write(std::span<const std::byte> data) override {
    DWORD written = 0;
    if (!::WriteFile(h_.get(), data.data(), clamp_count(data.size()), &written, nullptr)) {
      return std::unexpected(last_os_error());
    }
    return static_cast<std::size_t>(written);
  }

  Result<std::uint32_t> link_count() override {
    BY_HANDLE_FILE_INFORMATION fi{};
    if (!::GetFileInformationByHandle(h_.get(), &fi)) return std::unexpected(last_os_error());
    return static_cast<std::uint32_t>(fi.nNumberOfLinks);
  }

  Result<std::string> owner() override {
    PSID sid = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    const DWORD rc =
        ::GetSecurityInfo(h_.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &sid, nullptr, nullptr, nullptr, &raw);
    if (rc != ERROR_SUCCESS) return std::unexpected(os_error_from_code(rc));
    Result<std::string> text = std::unexpected(os_error_from_code(ERROR_INVALID_SID));
    LPWSTR wide = nullptr;
    if (sid != nullptr && ::ConvertSidToStringSidW(sid, &wide)) {
      if (auto utf8 = wide_to_utf8(wide)) text = std::move(*utf8);
      ::LocalFree(wide);
    }
    ::LocalFree(raw);
    return text;
  }

 private:
  UniqueHandle h_;
};

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Where the walk of create_directories may start: past a drive ("C:\"), a UNC share
// ("\\server\share\") or a verbatim prefix ("\\?\C:\"), which cannot be created.
std::size_t first_creatable(const std::wstring& p) {
  std::size_t i = 0;
  if (p.starts_with(L"\\\\?\\UNC\\")) {
    i = 8;
    for (int parts = 0; parts < 2 && i < p.size(); ++parts) {
      while (i < p.size() && !is_separator(p[i])) ++i;
      if (i < p.size()) ++i;
    }
    return i;
  }
  if (p.starts_with(L"\\\\?\\") || p.starts_with(L"\\\\.\\")) i = 4;
  else if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) {
    i = 2;
    for (int parts = 0; parts < 2 && i < p.size(); ++parts) {
      while (i < p.size() && !is_separator(p[i])) ++i;
      if (i < p.size()) ++i;
    }
    return i;
  }
  if (p.size() >= i + 2 && p[i + 1] == L':') i += 2;
  while (i < p.size() && is_separator(p[i])) ++i;
  return i;
}

// A handle opened with FILE_FLAG_OPEN_REPARSE_POINT is the link itself when the name is one;
// such a handle, or one on a directory, is not the plain file the caller asked for.
Result<void> refuse_link_or_directory(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION fi{};
  if (!::GetFileInformationByHandle(h, &fi)) return std::unexpected(last_os_error());
  if ((fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return std::unexpected(os_error_from_code(kReparsePointEncountered));
  }
  if ((fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::unexpected(os_error_from_code(ERROR_ACCESS_DENIED));
  return {};
}

// A handle that is a disk file on a local volume: GetFileType says disk (not a pipe, a console
// or a character device such as NUL or COM1), the redirector does not claim it (the remote
// protocol query answers only for files behind one), and its final path is not on a share.
Result<void> refuse_unless_local_disk_file(HANDLE h) {
  if (::GetFileType(h) != FILE_TYPE_DISK) return std::unexpected(not_local_disk_file());
  FILE_REMOTE_PROTOCOL_INFO remote{};
  if (::GetFileInformationByHandleEx(h, FileRemoteProtocolInfo, &remote, sizeof remote)) {
    return std::unexpected(not_local_disk_file());
  }
  if (auto final_path = final_path_of(h); final_path && final_path->starts_with(L"\\\\?\\UNC\\")) {
    return std::unexpected(not_local_disk_file());
  }
  return {};
}

class Win32HeldFolder final : public HeldFolder {
 public:
  explicit Win32HeldFolder(UniqueHandle h) : h_(std::move(h)) {}
  Result<FileIdentity> identity() override { return identity_of(h_.get()); }
  Result<FolderSecurity> security() override { return win32::folder_security_of(h_.get()); }

 private:
  UniqueHandle h_;
};

// --- Opens relative to a folder handle (NtCreateFile with a RootDirectory)

#ifndef FILE_SYNCHRONOUS_IO_NONALERT
#define FILE_SYNCHRONOUS_IO_NONALERT 0x00000020
#endif
#ifndef FILE_NON_DIRECTORY_FILE
#define FILE_NON_DIRECTORY_FILE 0x00000040
#endif
#ifndef FILE_SEQUENTIAL_ONLY
#define FILE_SEQUENTIAL_ONLY 0x00000004
#endif

// One path component: no separator, not "." or "..", not empty. (A NUL is refused by wide_path.)
bool single_component(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/") == std::wstring::npos;
}

struct RelativeOpen {
  ACCESS_MASK access = 0;
  ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  ULONG options = 0;  // besides FILE_OPEN_REPARSE_POINT and FILE_SYNCHRONOUS_IO_NONALERT
};

// Opens the existing entry `name` of the folder `dir` itself: never through a reparse point
// there, which the caller then refuses on the handle's attributes. Identification-level
// impersonation at most, so no named pipe planted there learns anything of the service.
Result<UniqueHandle> open_relative(HANDLE dir, const std::string& name, const RelativeOpen& how) {
  auto wide = wide_path(name);
  if (!wide) return std::unexpected(wide.error());
  if (!single_component(*wide) || wide->size() * sizeof(wchar_t) > 0xFFF0) {
    return std::unexpected(os_error_from_code(ERROR_INVALID_NAME));
  }
  UNICODE_STRING object_name{};
  object_name.Buffer = wide->data();
  object_name.Length = static_cast<USHORT>(wide->size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  SECURITY_QUALITY_OF_SERVICE qos{};
  qos.Length = sizeof qos;
  qos.ImpersonationLevel = SecurityIdentification;
  qos.ContextTrackingMode = SECURITY_STATIC_TRACKING;
  qos.EffectiveOnly = FALSE;
  OBJECT_ATTRIBUTES attributes{};
  attributes.Length = sizeof attributes;
  attributes.RootDirectory = dir;
  attributes.ObjectName = &object_name;
  attributes.Attributes = OBJ_CASE_INSENSITIVE;
  attributes.SecurityQualityOfService = &qos;
  IO_STATUS_BLOCK io{};
  HANDLE raw = nullptr;
  const NTSTATUS status = ::NtCreateFile(&raw, how.access | SYNCHRONIZE, &attributes, &io, nullptr, 0, how.share, FILE_OPEN,
                                         how.options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status < 0) return std::unexpected(os_error_from_code(::RtlNtStatusToDosError(status)));
  return UniqueHandle(raw);
}

Result<DWORD> attributes_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION fi{};
  if (!::GetFileInformationByHandle(h, &fi)) return std::unexpected(last_os_error());
  return fi.dwFileAttributes;
}

constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

class Win32Directory final : public Directory {
 public:
  explicit Win32Directory(UniqueHandle h) : h_(std::move(h)) {}

  Result<std::unique_ptr<Directory>> open_directory(const std::string& name) override {
    auto h = open_relative(h_.get(), name, {.access = kFolderAccess, .options = FILE_DIRECTORY_FILE});
    if (!h) return std::unexpected(h.error());
    auto attributes = attributes_of(h->get());
    if (!attributes) return std::unexpected(attributes.error());
    if ((*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return std::unexpected(os_error_from_code(kReparsePointEncountered));
    return std::make_unique<Win32Directory>(std::move(*h));
  }

  Result<FileInfo> info(const std::string& name) override {
    auto h = open_relative(h_.get(), name, {.access = FILE_READ_ATTRIBUTES});
    if (!h) return std::unexpected(h.error());
    auto attributes = attributes_of(h->get());
    if (!attributes) return std::unexpected(attributes.error());
    return FileInfo{.directory = (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                    .reparse_point = (*attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0};
  }

  Result<ExclusiveOpen> probe_exclusive(const std::string& name) override {
    // Never creates the file (FILE_OPEN); nothing is written through the handle, which is
    // closed before returning.
    auto h = open_relative(h_.get(), name,
                           {.access = GENERIC_READ | GENERIC_WRITE, .share = 0, .options = FILE_NON_DIRECTORY_FILE});
    if (!h) {
      if (h.error().code == ERROR_SHARING_VIOLATION) return ExclusiveOpen::held_elsewhere;
      return std::unexpected(h.error());
    }
    if (auto plain = refuse_link_or_directory(h->get()); !plain) return std::unexpected(plain.error());
    return ExclusiveOpen::opened;
  }

  Result<std::unique_ptr<ReadableFile>> open_read(const std::string& name, Share share) override {
    auto h = open_relative(h_.get(), name,
                           {.access = GENERIC_READ, .share = share_flags(share),
                            .options = FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY});
    if (!h) return std::unexpected(h.error());
    if (auto plain = refuse_link_or_directory(h->get()); !plain) return std::unexpected(plain.error());
    return std::make_unique<Win32Readable>(std::move(*h));
  }

  Result<void> remove_file(const std::string& name) override {
    // The deletion goes through the very handle that was checked: a name swapped meanwhile is
    // not what gets deleted.
    auto h = open_relative(h_.get(), name, {.access = DELETE | FILE_READ_ATTRIBUTES, .options = FILE_NON_DIRECTORY_FILE});
    if (!h) return std::unexpected(h.error());
    if (auto plain = refuse_link_or_directory(h->get()); !plain) return std::unexpected(plain.error());
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(h->get(), FileDispositionInfo, &disposition, sizeof disposition)) {
      return std::unexpected(last_os_error());
    }
    return {};
  }

 private:
  UniqueHandle h_;
};

class Win32Files final : public Files {
 public:
  PathSyntax path_syntax() const override { return PathSyntax::windows; }

  Result<std::unique_ptr<ReadableFile>> open_read_local(const std::string& path, Share share) override {
    auto wide = wide_path(path);
    if (!wide) return std::unexpected(wide.error());
    UniqueHandle h(::CreateFileW(wide->c_str(), GENERIC_READ, share_flags(share), nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | kIdentifyOnly, nullptr));
    if (!h) return std::unexpected(last_os_error());
    if (auto local = refuse_unless_local_disk_file(h.get()); !local) return std::unexpected(local.error());
    return std::make_unique<Win32Readable>(std::move(h), std::move(*wide));
  }

  Result<std::unique_ptr<HeldFolder>> hold_folder(const std::string& path) override {
    auto wide = wide_path(path);
    if (!wide) return std::unexpected(wide.error());
    // FILE_FLAG_BACKUP_SEMANTICS opens a directory; no FILE_SHARE_DELETE, so that neither a
    // rename nor a delete of the folder can open it with the delete access they need.
    UniqueHandle h(::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | kIdentifyOnly, nullptr));
    if (!h) return std::unexpected(last_os_error());
    BY_HANDLE_FILE_INFORMATION fi{};
    if (!::GetFileInformationByHandle(h.get(), &fi)) return std::unexpected(last_os_error());
    if ((fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::unexpected(os_error_from_code(ERROR_DIRECTORY));
    return std::make_unique<Win32HeldFolder>(std::move(h));
  }

  Result<std::unique_ptr<ReadableFile>> open_read(const std::string& path, Share share) override {
    auto wide = wide_path(path);
    if (!wide) return std::unexpected(wide.error());
    UniqueHandle h(::CreateFileW(wide->c_str(), GENERIC_READ, share_flags(share), nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | kIdentifyOnly, nullptr));
    if (!h) return std::unexpected(last_os_error());
    return std::make_unique<Win32Readable>(std::move(h), std::move(*wide));
  }

  Result<std::unique_ptr<ReadableFile>> open_read_no_follow(const std::string& path, Share share) override {
    auto wide = wide_path(path);
    if (!wide) return std::unexpected(wide.error());
    UniqueHandle h(::CreateFileW(wide->c_str(), GENERIC_READ, share_flags(share), nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT | kIdentifyOnly,
                                 nullptr));
    if (!h) return std::unexpected(last_os_error());
    if (auto plain = refuse_link_or_directory(h.get()); !plain) return std::unexpected(plain.error());
    return std::make_unique<Win32Readable>(std::move(h), std::move(*wide));
  }

  Result<ExclusiveOpen> probe_exclusive(const std::string& path) override {
    auto wide = wide_path(path);
    if (!wide) return std::unexpected(wide.error());
    // OPEN_EXISTING: the probe never creates the file; no write is made through the handle,
    // which is closed before returning.
    UniqueHandle h(::CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | kIdentifyOnly, nullptr));
    if (!h) {
      const OsError error = last_os_error();
      if (error.code == ERROR_SHARING_VIOLATION) return ExclusiveOpen::held_elsewhere;
      return std::unexpected(error);
    }
    if (auto plain = refuse_link_or_directory(h.get()); !plain) return std::unexpected(plain.error());
    return ExclusiveOpen::opened;
  }

  Result<std::unique_ptr<AppendableFile>> open_append(const std::string& path, Share share) override {
    auto wide = wide_path(path);
    if (!wide) return std::unexpected(wide.error());
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target; the attribute
    // check below then refuses it. A link planted in a folder that ordinary users can write
    // must never redirect the service's writes.
    // READ_CONTROL: the owner is read through this handle.
    UniqueHandle h(::CreateFileW(wide->c_str(), FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES | READ_CONTROL,
                                 share_flags(share), nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | kIdentifyOnly, nullptr));
    if (!h) return std::unexpected(last_os_error());
    BY_HANDLE_FILE_INFORMATION fi{};
    if (!::GetFileInformationByHandle(h.get(), &fi)) return std::unexpected(last_os_error());
    if ((fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return std::unexpected(os_error_from_code(kReparsePointEncountered));
    }
    if ((fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return std::unexpected(os_error_from_code(ERROR_ACCESS_DENIED));
    }
    return std::make_unique<Win32Appendable>(std::move(h));
  }

  Result<FileInfo> info(const std::string& path) override {
    auto wide = wide_path(path);
    if (!wide) return std::unexpected(wide.error());
    DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_os_error());
    return FileInfo{.directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                    .reparse_point = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0};
  }

  Result<void> rename_replace(const std::string& from, const std::string& to) override {
    auto wide_from = wide_path(from);
    if (!wide_from) return std::unexpected(wide_from.error());
    auto wide_to = wide_path(to);
    if (!wide_to) return std::unexpected(wide_to.error());
    if (!::MoveFileExW(wide_from->c_str(), wide_to->c_str(), MOVEFILE_REPLACE_EXISTING)) {
      return std::unexpected(last_os_error());
    }
    return {};
  }

  Result<void> remove(const std::string& path) override {
    auto wide = wide_path(path);
    if (!wide) return std::unexpected(wide.error());
    if (!::DeleteFileW(wide->c_str())) return std::unexpected(last_os_error());
    return {};
  }

  Result<void> create_directories(const std::string& path) override {
    auto wide = wide_path(path);
    if (!wide) return std::unexpected(wide.error());
    std::wstring full = std::move(*wide);
    while (!full.empty() && is_separator(full.back())) full.pop_back();
    if (full.empty()) return std::unexpected(os_error_from_code(ERROR_PATH_NOT_FOUND));
    // Parents first: CreateDirectoryW creates one level. An existing directory is success;
    // an existing file of that name is the failure it is.
    for (std::size_t i = first_creatable(full); i <= full.size(); ++i) {
      if (i < full.size() && !is_separator(full[i])) continue;
      if (i == 0 || is_separator(full[i - 1])) continue;  // doubled separators
      std::wstring prefix = full.substr(0, i);
      if (::CreateDirectoryW(prefix.c_str(), nullptr)) continue;
      DWORD err = ::GetLastError();
      if (err == ERROR_ALREADY_EXISTS) {
        DWORD attributes = ::GetFileAttributesW(prefix.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
      }
      return std::unexpected(os_error_from_code(err));
    }
    return {};
  }

  Result<std::unique_ptr<Directory>> open_directory(const std::string& path) override {
    auto wide = wide_path(path);
    if (!wide) return std::unexpected(wide.error());
    UniqueHandle h(::CreateFileW(wide->c_str(), kFolderAccess | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return std::unexpected(last_os_error());
    auto attributes = attributes_of(h.get());
    if (!attributes) return std::unexpected(attributes.error());
    if ((*attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::unexpected(os_error_from_code(ERROR_DIRECTORY));
    return std::make_unique<Win32Directory>(std::move(h));
  }
};

}  // namespace

Files& system_files() {
  // Never destroyed: detached threads (stderr mirrors, abandoned hashes) may still use it while
  // the process runs its static destructors.
  static auto* const files = new Win32Files;
  return *files;
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '\\' || dir.back() == '/') return dir + name;
  return dir + "\\" + name;
}

}  // namespace velaxis::os
