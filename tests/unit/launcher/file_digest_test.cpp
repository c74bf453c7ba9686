/*
 * Checks that hashing a file gives the same digest text however its bytes arrive, and that
 * failures come back as the result instead of a digest. Fake files supply the contents, the short
 * reads and the errors. Expected digests are either fixed constants or come from one_shot, which
 * hashes the same bytes in a single update. The last tests cover how two digest texts are compared
 * and how a refusal words them.
 */
#include "launcher/file_digest.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_files.h"
#include "launcher/digest_match.h"
#include "os/sha256.h"

namespace velaxis::launcher {
namespace {

using fakes::FakeFiles;

// These constants are the reference that does not depend on os::Sha256; one_shot is only as right
// as that class.
constexpr char kEmpty[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char kAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr char kMillionA[] = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

// The digest of `data` fed in one piece, to check the chunked reading against.
std::string one_shot(const std::string& data) {
  auto sha = os::Sha256::create().value();
  EXPECT_TRUE(sha.update(std::as_bytes(std::span(data.data(), data.size()))));
  return digest_text(sha.finish().value());
}

// The i / 251 term keeps the bytes from repeating every 256: index 0 gives 0, but index 256 gives
// 1. Without it, a block read twice or skipped could go unnoticed.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return s;
}

TEST(Sha256File, KnownVectors) {
  struct Case {
    std::string content;
    const char* digest;
  };
  const Case cases[] = {{"", kEmpty}, {"abc", kAbc}, {std::string(1'000'000, 'a'), kMillionA}};
  FakeFiles files;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.size());
    files.add_file("/d/core.exe", c.content);
    EXPECT_EQ(sha256_file(files, "/d/core.exe"), c.digest);
  }
}

TEST(Sha256File, SizesAroundTheChunk) {
  FakeFiles files;
  // One byte short of a chunk, exactly one, one byte over, exactly two, and two with a remainder:
  // the places where a read loop can drop or repeat its tail.
  for (std::size_t size : {kHashChunkSize - 1, kHashChunkSize, kHashChunkSize + 1, 2 * kHashChunkSize,
                           2 * kHashChunkSize + 17}) {
    SCOPED_TRACE(size);
    std::string data = pattern(size);
    files.add_file("/d/core.exe", data);
    EXPECT_EQ(sha256_file(files, "/d/core.exe"), one_shot(data));
  }
}

TEST(Sha256File, ShortReadsAreContinued) {
  FakeFiles files;
  std::string data = pattern(3 * kHashChunkSize);
  files.add_file("/d/core.exe", data);
  // A read that returns less than was asked for is not the end of the file.
  files.limit_reads("/d/core.exe", 1000);
  EXPECT_EQ(sha256_file(files, "/d/core.exe"), one_shot(data));
}

TEST(Sha256File, FailuresAreTheResult) {
  FakeFiles files;
  EXPECT_EQ(sha256_file(files, "/d/missing.exe").error(), fakes::path_not_found());

  files.add_file("/d/core.exe", pattern(3 * kHashChunkSize));
  // The fault comes 10 bytes into the second chunk, so a digest of the part already read must not
  // be returned.
  files.fail_reads_after("/d/core.exe", kHashChunkSize + 10, fakes::read_fault());
  EXPECT_EQ(sha256_file(files, "/d/core.exe").error(), fakes::read_fault());

  files.add_file("/d/locked.exe", "x");
  // Must stay in scope: the refusal lasts only while this handle is open.
  auto held = files.hold("/d/locked.exe", os::Share::none);
  EXPECT_EQ(sha256_file(files, "/d/locked.exe").error().code, 32u);
}

TEST(Sha256File, OpensSharingReadOnly) {
  // Nobody may be writing the file while its digest decides whether it runs.
  FakeFiles files;
  files.add_file("/d/core.exe", "abc");
  // The writer shares everything, so the refusal can come only from the sharing that sha256_file
  // itself asks for.
  auto writer = files.open_append("/d/core.exe", os::Share::read | os::Share::write | os::Share::del).value();
  EXPECT_EQ(sha256_file(files, "/d/core.exe").error(), fakes::sharing_violation());
  writer.reset();
  EXPECT_EQ(sha256_file(files, "/d/core.exe"), kAbc);
}

TEST(DigestMatches, ExactTextOnly) {
  struct Case {
    const char* expected;
    const char* actual;
    bool match;
  };
  // Letter case, a trailing space or a missing last digit each break the match. Two empty texts
  // are equal yet do not match, so an absent digest never passes.
  const Case cases[] = {
      {kAbc, kAbc, true},
      {"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", kAbc, false},
      {kAbc, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", false},
      {kAbc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad ", false},
      {kAbc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a", false},
      {kAbc, "", false},
      {"", "", false},
      {"", kEmpty, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.expected) + " vs " + c.actual);
    EXPECT_EQ(digest_matches(c.expected, c.actual), c.match);
  }
}

TEST(DigestRefusalMessage, NamesBothDigests) {
  // The expected digest is the first argument, but the message prints the actual one first.
  EXPECT_EQ(digest_refusal_message(kAbc, kEmpty),
            "The SHA256 hash of the program requesting execution is: "
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855. The helper program only allows "
            "execution of applications with the SHA256 hash: "
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.");
  // An unreadable file: nothing between "is: " and the full stop.
  EXPECT_EQ(digest_refusal_message(kAbc, ""),
            "The SHA256 hash of the program requesting execution is: . The helper program only allows execution "
            "of applications with the SHA256 hash: ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.");
}

}  // namespace
}  // namespace velaxis::launcher
