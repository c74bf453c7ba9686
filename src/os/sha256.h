#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "os/error.h"

namespace velaxis::os {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 (FIPS 180-4) from the platform: BCrypt on Windows, OpenSSL's EVP natively.
class Sha256 {
 public:
  static Result<Sha256> create();

  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  Result<void> update(std::span<const std::byte> data);
  // Ends the computation; the object cannot be updated afterwards.
  Result<Sha256Digest> finish();

 private:
  struct State;
  explicit Sha256(std::unique_ptr<State> state) noexcept;
  std::unique_ptr<State> state_;
};

}  // namespace velaxis::os
