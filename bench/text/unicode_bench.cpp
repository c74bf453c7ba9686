// to_lower_full on the paths normalize_image_path lowers: an ASCII image path, the same path
// under a user folder with Latin letters beyond ASCII, and a Greek path where every capital sigma
// needs its Final_Sigma context. ASCII lowering of the same bytes is the floor.
//
//   unicode_bench [--benchmark_repetitions=N]

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "text/ascii.h"
#include "text/unicode.h"

namespace {

constexpr std::string_view kAsciiPath = R"(\\?\C:\Program Files\Velaxis\Core\VELAXIS-CORE.EXE)";
constexpr std::string_view kLatinPath =
    "C:\\Users\\J\xC3\x9CRGEN \xC3\x96\xC3\x9FWALD\\AppData\\Local\\Velaxis\\Core\\VELAXIS-CORE.EXE";
constexpr std::string_view kGreekPath =
    "C:\\\xCE\xA7\xCE\xA1\xCE\x97\xCE\xA3\xCE\xA4\xCE\x95\xCE\xA3\\\xCE\x9A\xCE\x9F\xCE\x99\xCE\x9D\xCE\x9F\xCE\xA3"
    "\\Velaxis\\Core\\VELAXIS-CORE.EXE";  // C:\ΧΡΗΣΤΕΣ\ΚΟΙΝΟΣ\...

void lower(benchmark::State& state, std::string_view path) {
  for (auto _ : state) {
    std::string out = velaxis::text::to_lower_full(path);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * path.size()));
}

void ascii_floor(benchmark::State& state, std::string_view path) {
  for (auto _ : state) {
    std::string out(path);
    for (char& c : out) c = velaxis::text::ascii_lower(c);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * path.size()));
}

BENCHMARK_CAPTURE(ascii_floor, ascii_path, kAsciiPath);
BENCHMARK_CAPTURE(lower, ascii_path, kAsciiPath);
BENCHMARK_CAPTURE(lower, latin_path, kLatinPath);
BENCHMARK_CAPTURE(lower, greek_path, kGreekPath);

}  // namespace

BENCHMARK_MAIN();
