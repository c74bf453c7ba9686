/*
 * Turns a file's bytes into a SHA-256 text through one loop, hash_chunks, which the
 * sha256_readable overloads reach with their own buffer or the caller's. Every failure leaves the
 * loop at once with its error, and the text is made only after finish succeeds.
 */
#include "launcher/file_digest.h"

#include <memory>
#include <span>

#include "launcher/held_executable.h"

namespace velaxis::launcher {

std::string digest_text(const os::Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (std::uint8_t b : digest) {
    // Byte 0xA5 gives 'a' (0xA5 >> 4 is 10), then '5'.
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 0x0F]);
  }
  return text;
}

os::Result<std::string> sha256_readable(os::ReadableFile& file) {
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(kHashChunkSize);
  return sha256_readable(file, std::span<std::byte>(buffer.get(), kHashChunkSize));
}

namespace {

// ERROR_OPERATION_ABORTED: the caller of a bounded hash gave up.
os::OsError abandoned() {
  return os::make_os_error(995, "The I/O operation has been aborted because of either a thread exit or an application request.");
}

os::Result<std::string> hash_chunks(os::ReadableFile& file, std::span<std::byte> chunk, std::uint64_t max_bytes,
                                    const std::function<bool()>* given_up) {
  auto sha = os::Sha256::create();
  if (!sha) return std::unexpected(sha.error());
  std::uint64_t total = 0;
  for (;;) {
    // Asked between reads, so a read in progress has to return before giving up takes effect.
    if (given_up && (*given_up)()) return std::unexpected(abandoned());
    auto n = file.read(chunk);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    total += *n;
    // A file of exactly max_bytes passes; the chunk that crosses the bound is not hashed.
    if (total > max_bytes) return std::unexpected(too_large_refusal());
    // A read may fill only part of the buffer; what lies after the first n bytes is not from this
    // read.
    if (auto fed = sha->update(chunk.first(*n)); !fed) return std::unexpected(fed.error());
  }
  auto digest = sha->finish();
  if (!digest) return std::unexpected(digest.error());
  return digest_text(*digest);
}

}  // namespace

os::Result<std::string> sha256_readable(os::ReadableFile& file, std::span<std::byte> chunk) {
  // UINT64_MAX leaves the size unbounded in practice, and the null pointer skips the question
  // about giving up.
  return hash_chunks(file, chunk, UINT64_MAX, nullptr);
}

os::Result<std::string> sha256_readable(os::ReadableFile& file, std::uint64_t max_bytes,
                                        const std::function<bool()>& given_up) {
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(kHashChunkSize);
  return hash_chunks(file, std::span<std::byte>(buffer.get(), kHashChunkSize), max_bytes, &given_up);
}

os::Result<std::string> sha256_file(os::Files& files, const std::string& path) {
  auto file = files.open_read(path, os::Share::read);
  if (!file) return std::unexpected(file.error());
  return sha256_readable(**file);
}

}  // namespace velaxis::launcher
