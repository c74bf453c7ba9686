#include <windows.h>
#include <sddl.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/processes.h"
#include "os/utf8.h"
#include "os/win32/file_identity.h"
#include "os/win32/handle.h"

namespace velaxis::os {
namespace {

using win32::UniqueHandle;

// The image-path buffer of QueryFullProcessImageNameW, in UTF-16 units.
constexpr DWORD kImagePathUnits = 32768;

struct Win32ProcessState final : ProcessHandle::State {
  explicit Win32ProcessState(HANDLE h) : handle(h) {}
  UniqueHandle handle;
};

struct Win32ThreadState final : ThreadHandle::State {
  explicit Win32ThreadState(HANDLE h) : handle(h) {}
  UniqueHandle handle;
};

// The read end of the core's stderr: the server end of a one-instance inbound named pipe opened
// for overlapped I/O, so that a read can wait with a time limit (an anonymous pipe cannot). The
// core sees an ordinary synchronous pipe handle.
class Win32PipeReadEnd final : public PipeReadEnd {
 public:
  Win32PipeReadEnd(UniqueHandle h, UniqueHandle event) : h_(std::move(h)), event_(std::move(event)) {}

  Result<std::size_t> read(std::span<std::byte> buf) override {
    auto got = read_for(buf, kNoTimeLimit);
    if (!got) return std::unexpected(got.error());
    return got->value_or(0);  // never empty: it waited without a limit
  }

  Result<std::optional<std::size_t>> read_for(std::span<std::byte> buf, std::chrono::milliseconds timeout) override {
    constexpr std::size_t kMax = 0x40000000;
    const DWORD size = static_cast<DWORD>(buf.size() < kMax ? buf.size() : kMax);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_.get();
    DWORD got = 0;
    if (!::ReadFile(h_.get(), buf.data(), size, nullptr, &overlapped)) {
      const DWORD error = ::GetLastError();
      // Every write end closed: the end of the data, not a failure.
      if (error == ERROR_BROKEN_PIPE) return std::size_t{0};
      if (error != ERROR_IO_PENDING) return std::unexpected(os_error_from_code(error));
      const DWORD wait = timeout == kNoTimeLimit ? INFINITE
                         : static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1));
      // N.B. Cancelled at the time limit and then waited for: the buffer and the OVERLAPPED
      // live on this frame, so the read must be over before it returns. Bytes that arrived
      // as it was cancelled are returned as read.
      if (::WaitForSingleObject(event_.get(), wait) != WAIT_OBJECT_0) (void)::CancelIoEx(h_.get(), &overlapped);
    }
    if (!::GetOverlappedResult(h_.get(), &overlapped, &got, TRUE)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_OPERATION_ABORTED) return std::nullopt;
      if (error == ERROR_BROKEN_PIPE) return std::size_t{0};
      return std::unexpected(os_error_from_code(error));
    }
    return static_cast<std::size_t>(got);
  }

 private:
  UniqueHandle h_;
  UniqueHandle event_;
};

// A pipe name that nobody else uses: this process's id and a count of its pipes.
std::wstring stderr_pipe_name() {
  static std::atomic<std::uint64_t> next{0};
  return L"\\\\.\\pipe\\velaxis-core-stderr-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
         std::to_wstring(next.fetch_add(1)) + L"-" + std::to_wstring(::GetTickCount64());
}

struct StderrPipe {
  UniqueHandle read_end;   // overlapped, not inheritable
  UniqueHandle write_end;  // synchronous, not inheritable (the caller marks it)
  UniqueHandle event;      // for the read end's overlapped reads
};

// The named-pipe form of CreatePipe. One instance, made first by this call (so nobody can have
// made the name before us), inbound only, local clients only; the client end is opened at once,
// so the one instance is taken before anyone else could connect.
Result<StderrPipe> create_stderr_pipe() {
  constexpr DWORD kBuffer = 64 * 1024;
  const std::wstring name = stderr_pipe_name();
  StderrPipe pipe;
  pipe.read_end.reset(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                         0, kBuffer, 0, nullptr));
  if (!pipe.read_end) return std::unexpected(last_os_error());
  pipe.write_end.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr));
  if (!pipe.write_end) return std::unexpected(last_os_error());
  pipe.event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!pipe.event) return std::unexpected(last_os_error());
  return pipe;
}

HANDLE native(const ProcessHandle& process) { return static_cast<Win32ProcessState*>(process.state())->handle.get(); }

DWORD rights(ProcessAccess access) {
  DWORD r = 0;
  if (has(access, ProcessAccess::synchronize)) r |= SYNCHRONIZE;
  if (has(access, ProcessAccess::query_limited)) r |= PROCESS_QUERY_LIMITED_INFORMATION;
  if (has(access, ProcessAccess::terminate)) r |= PROCESS_TERMINATE;
  return r;
}

Result<std::wstring> wide_text(const std::string& text) {
  // A NUL would end the text early for the system: it would see another name or command line.
  if (text.find('\0') != std::string::npos) return std::unexpected(os_error_from_code(ERROR_INVALID_PARAMETER));
  auto wide = utf8_to_wide(text);
  if (!wide) return std::unexpected(os_error_from_code(ERROR_NO_UNICODE_TRANSLATION));
  return std::move(*wide);
}

// Microsoft's documented values (winbase.h), for headers that lack them: the attribute that
// carries the creation mitigation policy, and the three image-load policies.
#ifndef PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY
#define PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY 0x00020007
#endif
#ifndef PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_NO_REMOTE_ALWAYS_ON
#define PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_NO_REMOTE_ALWAYS_ON (0x00000001ULL << 52)
#endif
#ifndef PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_NO_LOW_LABEL_ALWAYS_ON
#define PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_NO_LOW_LABEL_ALWAYS_ON (0x00000001ULL << 56)
#endif
#ifndef PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_PREFER_SYSTEM32_ALWAYS_ON
#define PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_PREFER_SYSTEM32_ALWAYS_ON (0x00000001ULL << 60)
#endif

// The core runs as LocalSystem, and its digest covers the executable, not what it loads. These
// make the loader take a DLL from the system folder before the application's folder (where a
// user could have put one named like an import), and refuse images from a network share or
// with a low integrity label (which any user can write).
constexpr DWORD64 kImageLoadPolicy = PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_PREFER_SYSTEM32_ALWAYS_ON |
                                     PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_NO_REMOTE_ALWAYS_ON |
                                     PROCESS_CREATION_MITIGATION_POLICY_IMAGE_LOAD_NO_LOW_LABEL_ALWAYS_ON;
static_assert(kImageLoadPolicy == 0x1110000000000000ULL, "Microsoft's documented image-load policy bits");

// The attribute list of a core's creation: inheritance limited to the handles given, and the
// image-load policy above. The list only points at both: they must outlive it.
class CreationAttributes {
 public:
  static Result<CreationAttributes> create(HANDLE* handles, std::size_t count, const DWORD64* policy) {
    constexpr DWORD kAttributes = 2;
    SIZE_T size = 0;
    // The first call only reports the size: it fails with ERROR_INSUFFICIENT_BUFFER by design.
    ::InitializeProcThreadAttributeList(nullptr, kAttributes, 0, &size);
    CreationAttributes list;
    list.storage_.resize(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.storage_.data());
    if (!::InitializeProcThreadAttributeList(attributes, kAttributes, 0, &size)) return std::unexpected(last_os_error());
    list.attributes_ = attributes;
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                     nullptr, nullptr)) {
      return std::unexpected(last_os_error());
    }
    // N.B. A system that does not know the attribute fails here, and the core is not started:
    // without the policy, a DLL beside the executable would load as LocalSystem.
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY,
                                     const_cast<DWORD64*>(policy), sizeof *policy, nullptr, nullptr)) {
      return std::unexpected(last_os_error());
    }
    return list;
  }

  CreationAttributes(CreationAttributes&& other) noexcept
      : storage_(std::move(other.storage_)), attributes_(std::exchange(other.attributes_, nullptr)) {}
  CreationAttributes& operator=(CreationAttributes&&) = delete;
  ~CreationAttributes() {
    if (attributes_ != nullptr) ::DeleteProcThreadAttributeList(attributes_);
  }

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return attributes_; }

 private:
  CreationAttributes() = default;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes_ = nullptr;
};

class Win32Processes final : public Processes {
 public:
  Result<CreatedProcess> create_with_stderr_pipe(const std::string& application,
                                                 const std::string& command_line) override {
    auto wide_application = wide_text(application);
    if (!wide_application) return std::unexpected(wide_application.error());
    auto wide_command_line = wide_text(command_line);
    if (!wide_command_line) return std::unexpected(wide_command_line.error());

    // Both ends start non-inheritable; only the write end is then marked, and the handle list
    // below passes it alone. N.B. The write end is inheritable only until it is closed below.
    auto pipe = create_stderr_pipe();
    if (!pipe) return std::unexpected(pipe.error());
    UniqueHandle read_end = std::move(pipe->read_end);
    UniqueHandle write_end = std::move(pipe->write_end);
    if (!::SetHandleInformation(write_end.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      return std::unexpected(last_os_error());
    }

    // With inheritance on, CreateProcessW would pass every inheritable handle of the service
    // (Winsock sockets are inheritable by default), and a core that outlives the service would
    // hold its listening socket. The list restricts inheritance to the stderr pipe.
    HANDLE inherited[] = {write_end.get()};
    const DWORD64 policy = kImageLoadPolicy;
    auto list = CreationAttributes::create(inherited, 1, &policy);
    if (!list) return std::unexpected(list.error());

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    // A service has no standard input or output; passing the caller's would need them in the
    // inheritance list, and the core must inherit nothing but its stderr pipe.
    startup.StartupInfo.hStdInput = nullptr;
    startup.StartupInfo.hStdOutput = nullptr;
    startup.StartupInfo.hStdError = write_end.get();
    startup.lpAttributeList = list->get();

    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, so it gets its own copy.
    std::wstring line = std::move(*wide_command_line);
    if (!::CreateProcessW(wide_application->c_str(), line.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                          nullptr, nullptr, &startup.StartupInfo, &info)) {
      return std::unexpected(last_os_error());
    }
    // N.B. Closing our copy of the write end lets the read end see the end of the data once the
    // child (and whatever inherited from it) has closed its copy.
    write_end.reset();

    constexpr auto kAll = ProcessAccess::synchronize | ProcessAccess::query_limited | ProcessAccess::terminate;
    CreatedProcess created;
    created.process = ProcessHandle(std::make_unique<Win32ProcessState>(info.hProcess), kAll);
    created.main_thread = ThreadHandle(std::make_unique<Win32ThreadState>(info.hThread));
    created.stderr_read = std::make_unique<Win32PipeReadEnd>(std::move(read_end), std::move(pipe->event));
    return created;
  }

  Result<ProcessHandle> open(std::uint32_t pid, ProcessAccess access) override {
    HANDLE h = ::OpenProcess(rights(access), FALSE, pid);
    if (h == nullptr) return std::unexpected(last_os_error());
    return ProcessHandle(std::make_unique<Win32ProcessState>(h), access);
  }

  Result<std::uint32_t> process_id(const ProcessHandle& process) override {
    DWORD pid = ::GetProcessId(native(process));
    if (pid == 0) return std::unexpected(last_os_error());
    return static_cast<std::uint32_t>(pid);
  }

  Result<std::uint64_t> creation_time(const ProcessHandle& process) override {
    FILETIME creation{}, exit{}, kernel{}, user{};
    if (!::GetProcessTimes(native(process), &creation, &exit, &kernel, &user)) return std::unexpected(last_os_error());
    return (static_cast<std::uint64_t>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
  }

  Result<std::string> image_path(const ProcessHandle& process) override {
    std::wstring buf(kImagePathUnits, L'\0');
    DWORD size = kImagePathUnits;
    if (!::QueryFullProcessImageNameW(native(process), 0, buf.data(), &size)) return std::unexpected(last_os_error());
    buf.resize(size);
    auto text = wide_to_utf8(buf);
    if (!text) return std::unexpected(os_error_from_code(ERROR_NO_UNICODE_TRANSLATION));
    return std::move(*text);
  }

  Result<FileIdentity> image_identity(const ProcessHandle& process) override {
    // N.B. Opened again by pid for the rights the module queries need: while `process` is open
    // the pid cannot pass to another process, so this is the same one.
    const DWORD pid = ::GetProcessId(native(process));
    if (pid == 0) return std::unexpected(last_os_error());
    UniqueHandle query(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (!query) return std::unexpected(last_os_error());
    HMODULE main_module = nullptr;
    DWORD needed = 0;
    if (!::EnumProcessModulesEx(query.get(), &main_module, sizeof main_module, &needed, LIST_MODULES_ALL)) {
      return std::unexpected(last_os_error());
    }
    std::wstring name(kImagePathUnits, L'\0');
    const DWORD length = ::GetMappedFileNameW(query.get(), main_module, name.data(), kImagePathUnits);
    if (length == 0) return std::unexpected(last_os_error());
    name.resize(length);
    // Windows answers the device form ("\Device\HarddiskVolume3\..."), named by the file as it
    // is now. Anything else cannot vouch for the file: Wine answers "\??\Z:\..." with the name the
    // image had when it started, which after a rename names whatever file took that name. A
    // network redirector's device would make this service connect to a server.
    constexpr std::wstring_view kDevice = L"\\Device\\";
    constexpr std::wstring_view kRedirector = L"\\Device\\Mup\\";
    const bool redirector = name.size() >= kRedirector.size() &&
                            ::CompareStringOrdinal(name.c_str(), static_cast<int>(kRedirector.size()), kRedirector.data(),
                                                   static_cast<int>(kRedirector.size()), TRUE) == CSTR_EQUAL;
    if (!name.starts_with(kDevice) || redirector) {
      return std::unexpected(os_error_from_code(ERROR_NOT_SUPPORTED));
    }
    const std::wstring global = L"\\\\?\\GLOBALROOT" + name;
    UniqueHandle file(::CreateFileW(global.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | SECURITY_SQOS_PRESENT |
                                        SECURITY_IDENTIFICATION,
                                    nullptr));
    if (!file) return std::unexpected(last_os_error());
    return win32::identity_of(file.get());
  }

  Result<std::string> user(const ProcessHandle& process) override {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(native(process), TOKEN_QUERY, &raw)) return std::unexpected(last_os_error());
    UniqueHandle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return std::unexpected(last_os_error());
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
      return std::unexpected(last_os_error());
    }
    const auto* token_user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(token_user->User.Sid, &text)) return std::unexpected(last_os_error());
    auto utf8 = wide_to_utf8(text);
    ::LocalFree(text);
    if (!utf8) return std::unexpected(os_error_from_code(ERROR_NO_UNICODE_TRANSLATION));
    return std::move(*utf8);
  }

  Result<void> terminate(const ProcessHandle& process, std::uint32_t exit_code) override {
    if (!::TerminateProcess(native(process), exit_code)) return std::unexpected(last_os_error());
    return {};
  }

  Result<WaitOutcome> wait(const ProcessHandle& process, std::chrono::milliseconds timeout) override {
    DWORD ms = INFINITE;
    if (timeout != kNoTimeLimit) {
      // Longer limits are cut just short of INFINITE, which would mean "no limit".
      auto count = timeout.count() < 0 ? 0 : timeout.count();
      ms = count >= static_cast<std::int64_t>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(count);
    }
    switch (::WaitForSingleObject(native(process), ms)) {
      case WAIT_OBJECT_0:
        return WaitOutcome::exited;
      case WAIT_TIMEOUT:
        return WaitOutcome::timeout;
      default:
        return std::unexpected(last_os_error());
    }
  }

  Result<std::optional<std::uint32_t>> try_wait(const ProcessHandle& process) override {
    switch (::WaitForSingleObject(native(process), 0)) {
      case WAIT_OBJECT_0: {
        auto code = exit_code(process);
        if (!code) return std::unexpected(code.error());
        return std::optional<std::uint32_t>{*code};
      }
      case WAIT_TIMEOUT:
        return std::optional<std::uint32_t>{};
      default:
        return std::unexpected(last_os_error());
    }
  }

  Result<std::uint32_t> exit_code(const ProcessHandle& process) override {
    DWORD code = 0;
    if (!::GetExitCodeProcess(native(process), &code)) return std::unexpected(last_os_error());
    return static_cast<std::uint32_t>(code);
  }
};

}  // namespace

Processes& system_processes() {
  // Never destroyed: detached threads (stderr mirrors, abandoned hashes) may still use it while
  // the process runs its static destructors.
  static auto* const processes = new Win32Processes;
  return *processes;
}

bool is_no_such_process(const OsError& error) noexcept { return error.code == ERROR_INVALID_PARAMETER; }
bool is_access_denied(const OsError& error) noexcept { return error.code == ERROR_ACCESS_DENIED; }

}  // namespace velaxis::os
