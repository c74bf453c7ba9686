# Sourced by the benchmark scripts: bench_prepare TARGET... installs what the benchmarks need and
# builds TARGETs in the optimised `bench` preset (build/bench, or $VELAXIS_BUILD_ROOT/bench);
# its output goes to that tree's bench-build.log.
bench_prepare() {
  local root build
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  build=${VELAXIS_BUILD_ROOT:-$root/build}/bench
  bash "$root/scripts/bootstrap.sh" --bench >&2 || return 1
  mkdir -p "$build"
  if ! { (cd "$root" && cmake --preset bench -B "$build") && cmake --build "$build" --target "$@"; } >"$build/bench-build.log" 2>&1; then
    tail -n 30 "$build/bench-build.log" >&2
    echo "building $* in $build failed (log: $build/bench-build.log)" >&2
    return 1
  fi
}
