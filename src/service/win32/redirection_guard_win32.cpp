#include <windows.h>

#include "service/win32/scm_win32.h"

namespace velaxis::service::win32 {

namespace {

// PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY and its place in PROCESS_MITIGATION_POLICY, as
// documented; declared here because not every mingw-w64 release has them.
struct RedirectionTrustPolicy {
  DWORD flags;  // bit 0 EnforceRedirectionTrust, bit 1 AuditRedirectionTrust
};
constexpr int kProcessRedirectionTrustPolicy = 16;
constexpr DWORD kEnforceRedirectionTrust = 0x1;

using SetProcessMitigationPolicyFn = BOOL(WINAPI*)(int policy, PVOID buffer, SIZE_T length);

}  // namespace

void enable_redirection_guard() noexcept {
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  // Looked up at run time: systems before Windows 8 lack the function, and systems before
  // Windows 11 / Server 2022 updates (and Wine) refuse the policy; both are fine to ignore.
  auto set_policy = reinterpret_cast<SetProcessMitigationPolicyFn>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "SetProcessMitigationPolicy")));
  if (set_policy == nullptr) return;
  RedirectionTrustPolicy policy{kEnforceRedirectionTrust};
  (void)set_policy(kProcessRedirectionTrustPolicy, &policy, sizeof policy);
}

}  // namespace velaxis::service::win32
