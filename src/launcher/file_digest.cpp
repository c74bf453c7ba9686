#include "launcher/file_digest.h"

#include <memory>
#include <span>

namespace velaxis::launcher {

std::string digest_text(const os::Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (std::uint8_t b : digest) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 0x0F]);
  }
  return text;
}

os::Result<std::string> sha256_readable(os::ReadableFile& file) {
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(kHashChunkSize);
  return sha256_readable(file, std::span<std::byte>(buffer.get(), kHashChunkSize));
}

os::Result<std::string> sha256_readable(os::ReadableFile& file, std::span<std::byte> chunk) {
  auto sha = os::Sha256::create();
  if (!sha) return std::unexpected(sha.error());
  for (;;) {
    auto n = file.read(chunk);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (auto fed = sha->update(chunk.first(*n)); !fed) return std::unexpected(fed.error());
  }
  auto digest = sha->finish();
  if (!digest) return std::unexpected(digest.error());
  return digest_text(*digest);
}

os::Result<std::string> sha256_file(os::Files& files, const std::string& path) {
  auto file = files.open_read(path, os::Share::read);
  if (!file) return std::unexpected(file.error());
  return sha256_readable(**file);
}

}  // namespace velaxis::launcher
