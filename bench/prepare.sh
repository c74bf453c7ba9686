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

# bench_split_cores: the first cores for the server under test, the rest for the load generator,
# so that the two never take turns on one core. Sets cpus, server_cores, server_threads,
# client_cores and client_threads.
bench_split_cores() {
  cpus=$(nproc)
  if (( cpus >= 8 )); then
    server_cores=0-3
    server_threads=4
    client_cores=4-$((cpus - 1))
    client_threads=$((cpus - 4 < 8 ? cpus - 4 : 8))
  else
    local half=$((cpus / 2))
    server_cores=0-$((half - 1))
    server_threads=$half
    client_cores=$half-$((cpus - 1))
    client_threads=$((cpus - half))
    echo "note: only $cpus processors: server on $server_cores, load on $client_cores" >&2
  fi
}

# bench_parse_wrk: prints "requests_per_second p50_us p99_us non_2xx socket_errors" from wrk --latency output.
bench_parse_wrk() {
  awk '
    function us(v) {
      if (v ~ /us$/) { sub(/us$/, "", v); return v + 0 }
      if (v ~ /ms$/) { sub(/ms$/, "", v); return v * 1000 }
      if (v ~ /s$/)  { sub(/s$/, "", v);  return v * 1000000 }
      return v + 0
    }
    $1 == "50%" { p50 = us($2) }
    $1 == "99%" { p99 = us($2) }
    $1 == "Requests/sec:" { rps = $2 }
    /Non-2xx or 3xx responses:/ { bad = $NF }
    /Socket errors:/ { gsub(/,/, ""); errors = $4 + $6 + $8 + $10 }
    END { printf "%.0f %.1f %.1f %d %d\n", rps, p50, p99, bad, errors }'
}
