// The platform's SHA-256 (OpenSSL natively, BCrypt in the windows build under Wine).
#include "os/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/file_digest.h"

namespace velaxis::os {
namespace {

// The view borrows the characters of the string. A temporary, as in bytes("abc"), lives until the
// end of the full expression, long enough for the call it is passed to.
std::span<const std::byte> bytes(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

// Empty data never enters the loop, so the digest is then that of a computation finished without
// an update.
std::string digest_of(const std::string& data, std::size_t piece) {
  auto sha = Sha256::create().value();
  for (std::size_t i = 0; i < data.size(); i += piece) {
    // The last piece is whatever is left: 1,000,000 bytes in pieces of 4096 make 244 full updates
    // and one of 576.
    EXPECT_TRUE(sha.update(bytes(data).subspan(i, std::min(piece, data.size() - i))));
  }
  return launcher::digest_text(sha.finish().value());
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // i * 131 alone repeats every 256 bytes; i / 251 shifts it, so s[0] is 0 but s[256] is 1.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return s;
}

TEST(Sha256, KnownVectorsWhateverThePieces) {
  struct Case {
    std::string data;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // A generated 5 MiB + 123 byte input; its digest was computed with Python's hashlib.
      {pattern(5 * 1024 * 1024 + 123), "e51ab879f1e8d929011951a5e5814f3f7eb6562ca1181b43aebe1dd380787e39"},
  };
  for (const auto& c : cases) {
    // The first size exceeds every input, so each goes in whole.
    for (std::size_t piece : {std::size_t{1} << 30, std::size_t{4096}, std::size_t{63}}) {
      if (piece < 4096 && c.data.size() > 100'000) continue;  // byte-sized pieces prove nothing more there
      SCOPED_TRACE(std::to_string(c.data.size()) + " bytes in pieces of " + std::to_string(piece));
      EXPECT_EQ(digest_of(c.data, piece), c.digest);
    }
  }
}

TEST(Sha256, FinishedComputationRefusesMore) {
  auto sha = Sha256::create().value();
  ASSERT_TRUE(sha.finish());
  EXPECT_FALSE(sha.update(bytes("abc")));
  EXPECT_FALSE(sha.finish());
}

}  // namespace
}  // namespace velaxis::os
