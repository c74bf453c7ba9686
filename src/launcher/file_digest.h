#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "os/error.h"
#include "os/files.h"
#include "os/sha256.h"

namespace velaxis::launcher {

// Bytes read from the file per step while hashing; the buffer is this size whatever the size of
// the file. 64 KiB rather than a page: page-sized reads make sixteen times the read calls and
// leave the digest behind `openssl dgst`, while 64 KiB keeps up with it. bench/sha256.sh
// measures both sizes against it.
inline constexpr std::size_t kHashChunkSize = 64 * 1024;

// 64 lower-case hexadecimal digits, two per byte in digest order, high nibble first.
std::string digest_text(const os::Sha256Digest& digest);

// Hashes the rest of an already open file, reading into a buffer of kHashChunkSize bytes. A
// read error ends it with that error; no partial digest is ever produced.
os::Result<std::string> sha256_readable(os::ReadableFile& file);
// The same with the caller's buffer, whose size is the read size (benchmarks compare sizes).
os::Result<std::string> sha256_readable(os::ReadableFile& file, std::span<std::byte> buffer);

// The same, bounded: a file longer than `max_bytes` fails with launcher::too_large_refusal()
// once that many bytes were read, and the hash stops with ERROR_OPERATION_ABORTED (995) at the
// first chunk after `given_up` answers true (it is asked before each read).
os::Result<std::string> sha256_readable(os::ReadableFile& file, std::uint64_t max_bytes,
                                        const std::function<bool()>& given_up);

// Opens the file for reading (sharing reading only, so that nobody is writing it while it is
// hashed) and hashes it to the end. Synchronous and unbounded in time; the file is closed on
// every path.
os::Result<std::string> sha256_file(os::Files& files, const std::string& path);

}  // namespace velaxis::launcher
