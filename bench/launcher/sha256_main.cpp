// velaxis-sha256 [--chunk BYTES] FILE: prints "digest  FILE" as sha256sum does, hashing the way
// the service verifies a core. --chunk replaces the read size, to compare sizes.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "launcher/file_digest.h"
#include "os/files.h"

int main(int argc, char** argv) {
  using namespace velaxis;
  std::size_t chunk = launcher::kHashChunkSize;
  int i = 1;
  if (argc == 4 && std::string(argv[1]) == "--chunk") {
    chunk = std::strtoull(argv[2], nullptr, 10);
    i = 3;
  }
  if (argc != i + 1 || chunk == 0) {
    std::fprintf(stderr, "usage: velaxis-sha256 [--chunk BYTES] FILE\n");
    return 2;
  }
  const std::string path = argv[i];
  auto file = os::system_files().open_read(path, os::Share::read);
  if (!file) {
    std::fprintf(stderr, "velaxis-sha256: %s: %s\n", path.c_str(), file.error().message.c_str());
    return 1;
  }
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(chunk);
  auto digest = launcher::sha256_readable(**file, std::span<std::byte>(buffer.get(), chunk));
  if (!digest) {
    std::fprintf(stderr, "velaxis-sha256: %s: %s\n", path.c_str(), digest.error().message.c_str());
    return 1;
  }
  std::printf("%s  %s\n", digest->c_str(), path.c_str());
  return 0;
}
