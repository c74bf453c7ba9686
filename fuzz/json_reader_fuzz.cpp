// Feeds arbitrary bytes to the reader, as records shaped like the request bodies (strings,
// u32/u64, an optional nested record) and as a skipped value. Beyond the sanitizers it checks
// that every refusal carries a position inside the input and the message suffix that matches it.
//
// N.B. Uses the reader and records directly, not read<T>(): clang 14 with libstdc++ 12 has no
// std::expected.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/reader.h"
#include "json/record.h"

namespace {

struct Inner {
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;
  std::string path;
};

struct Outer {
  std::string path;
  std::uint32_t owner_pid = 0;
  std::uint64_t generation = 0;
  bool flag = false;
  std::optional<Inner> stale;
};

}  // namespace

template <>
struct velaxis::json::Record<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields =
      std::tuple{field("pid", &Inner::pid), field("startTime", &Inner::start_time), field("canonicalPath", &Inner::path)};
};

template <>
struct velaxis::json::Record<Outer> {
  static constexpr std::string_view name = "Outer";
  static constexpr auto fields = std::tuple{field("path", &Outer::path), field("ownerPid", &Outer::owner_pid),
                                            field("ownerGeneration", &Outer::generation), field("flag", &Outer::flag),
                                            field("staleCore", &Outer::stale)};
};

namespace {

void check_error(const velaxis::json::Reader& r, std::string_view input) {
  const auto& e = r.error();
  const std::string suffix = " at line " + std::to_string(e.line) + " column " + std::to_string(e.column);
  if (e.line == 0 || e.message.size() <= suffix.size() ||
      e.message.compare(e.message.size() - suffix.size(), suffix.size(), suffix) != 0 || e.column > input.size()) {
    std::abort();
  }
}

template <class T>
void run(std::string_view input) {
  velaxis::json::Reader r(input);
  T value{};
  if (velaxis::json::read_value(r, value) && r.finish()) return;
  check_error(r, input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  run<Outer>(input);
  velaxis::json::Reader skipping(input);
  if (!(skipping.skip_value() && skipping.finish())) check_error(skipping, input);
  return 0;
}
