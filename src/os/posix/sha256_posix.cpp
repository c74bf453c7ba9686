/*
 * Computes a SHA-256 digest piece by piece through OpenSSL's EVP interface. create() allocates and
 * initialises a context, update() feeds it successive chunks, and finish() yields the digest and
 * closes the object to further use. When an OpenSSL call fails, the caller gets an OsError built
 * from the library's error queue.
 */
#include <openssl/err.h>
#include <openssl/evp.h>

#include "os/sha256.h"

namespace velaxis::os {
namespace {

// OpenSSL reports through its own error queue, not errno: take the oldest entry as the code
// (queue emptied so that it cannot be blamed on a later call).
OsError openssl_error(const char* what) {
  unsigned long code = ::ERR_get_error();
  ::ERR_clear_error();
  char text[256] = {};
  // Code 0 means the queue was empty; the message is then `what` alone.
  if (code != 0) ::ERR_error_string_n(code, text, sizeof text);
  return make_os_error(static_cast<std::uint32_t>(code), std::string(what) + (code != 0 ? std::string(": ") + text : std::string{}));
}

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const noexcept { ::EVP_MD_CTX_free(ctx); }
};

}  // namespace

struct Sha256::State {
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx;
  bool finished = false;
};

Sha256::Sha256(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256> Sha256::create() {
  auto state = std::make_unique<State>();
  state->ctx.reset(::EVP_MD_CTX_new());
  if (!state->ctx) return std::unexpected(openssl_error("EVP_MD_CTX_new failed"));
  if (::EVP_DigestInit_ex(state->ctx.get(), ::EVP_sha256(), nullptr) != 1) {
    return std::unexpected(openssl_error("EVP_DigestInit_ex failed"));
  }
  return Sha256(std::move(state));
}

Result<void> Sha256::update(std::span<const std::byte> data) {
  // A moved-from object has no state and gets the same error as a finished one.
  if (!state_ || state_->finished) return std::unexpected(make_os_error(0, "digest already finished"));
  if (::EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size()) != 1) {
    return std::unexpected(openssl_error("EVP_DigestUpdate failed"));
  }
  return {};
}

Result<Sha256Digest> Sha256::finish() {
  if (!state_ || state_->finished) return std::unexpected(make_os_error(0, "digest already finished"));
  // Set before the final call, so that even a failed finish() bars later calls: a finalised
  // context takes no more data without a new init.
  state_->finished = true;
  Sha256Digest digest{};
  unsigned int length = 0;
  if (::EVP_DigestFinal_ex(state_->ctx.get(), digest.data(), &length) != 1 || length != digest.size()) {
    return std::unexpected(openssl_error("EVP_DigestFinal_ex failed"));
  }
  return digest;
}

}  // namespace velaxis::os
