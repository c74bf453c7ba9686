#include <windows.h>
#include <bcrypt.h>

#include "os/sha256.h"

namespace velaxis::os {
namespace {

// BCrypt answers NTSTATUS values, not Win32 codes; they are reported as they are (rendered as
// text by FormatMessage where the system knows them).
OsError status_error(NTSTATUS status) { return os_error_from_code(static_cast<std::uint32_t>(status)); }

bool ok(NTSTATUS status) { return status >= 0; }

// Opening the provider is the expensive step, so it happens once per process; the handle is
// thread-safe and kept until the process ends.
struct Provider {
  BCRYPT_ALG_HANDLE handle = nullptr;
  NTSTATUS status = 0;
};

const Provider& provider() {
  static const Provider p = [] {
    Provider r;
    r.status = ::BCryptOpenAlgorithmProvider(&r.handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!ok(r.status)) r.handle = nullptr;
    return r;
  }();
  return p;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool finished = false;
  ~State() {
    if (hash != nullptr) ::BCryptDestroyHash(hash);
  }
};

Sha256::Sha256(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256> Sha256::create() {
  const Provider& p = provider();
  if (p.handle == nullptr) return std::unexpected(status_error(p.status));
  auto state = std::make_unique<State>();
  // The hash object's memory is left to BCrypt (null buffer), which Windows 7 and later allow.
  NTSTATUS status = ::BCryptCreateHash(p.handle, &state->hash, nullptr, 0, nullptr, 0, 0);
  if (!ok(status)) {
    state->hash = nullptr;
    return std::unexpected(status_error(status));
  }
  return Sha256(std::move(state));
}

Result<void> Sha256::update(std::span<const std::byte> data) {
  if (!state_ || state_->finished) return std::unexpected(make_os_error(0, "digest already finished"));
  // BCryptHashData takes a ULONG count: feed very large spans in parts.
  while (!data.empty()) {
    constexpr std::size_t kMax = 0x40000000;
    std::size_t n = data.size() < kMax ? data.size() : kMax;
    NTSTATUS status = ::BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<std::byte*>(data.data())),
                                       static_cast<ULONG>(n), 0);
    if (!ok(status)) return std::unexpected(status_error(status));
    data = data.subspan(n);
  }
  return {};
}

Result<Sha256Digest> Sha256::finish() {
  if (!state_ || state_->finished) return std::unexpected(make_os_error(0, "digest already finished"));
  state_->finished = true;
  Sha256Digest digest{};
  NTSTATUS status = ::BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  if (!ok(status)) return std::unexpected(status_error(status));
  return digest;
}

}  // namespace velaxis::os
