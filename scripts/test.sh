#!/usr/bin/env bash
# The project's one test command: installs what is missing, builds both flavours and runs every
# test layer:
#   native        unit tests of the portable logic under ASan + UBSan, and the layer check
#   native-tsan   the tests labelled `concurrent`, under ThreadSanitizer (only their targets are built)
#   windows       the windows build's unit, adapter (win32) and end-to-end (e2e) tests under Wine,
#                 in the private prefix build/windows/wineprefix with a persistent wineserver
#   fuzz          each fuzzer briefly (15 s), when the tree has fuzzers (fuzz/)
# It goes on past a failing layer so that one run shows them all, prints a line per layer and
# ends with "N passed, N failed"; the exit status is non-zero when anything failed.
#
# Environment: VELAXIS_BUILD_ROOT (default: build/ in the work tree) puts the build trees elsewhere;
# VELAXIS_TEST_JOBS (default: the number of processors) sets build and test parallelism.
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
build_root=${VELAXIS_BUILD_ROOT:-$repo/build}
jobs=${VELAXIS_TEST_JOBS:-$(nproc)}
# Wine's processes are heavy; more than a few at once only slow each other down.
wine_jobs=$((jobs < 6 ? jobs : 6))

# shellcheck source=scripts/wine.sh
source "$repo/scripts/wine.sh"

started=$SECONDS
total_passed=0
total_failed=0
summary=()
status=0

note() { echo "== $*"; }

# record LAYER PASSED FAILED DETAIL
record() {
  total_passed=$((total_passed + $2))
  total_failed=$((total_failed + $3))
  summary+=("$(printf '%-12s %s' "$1" "$4")")
}

# build PRESET [TARGET...]: configure (once) and build a tree; its output goes to a log.
build() {
  local preset=$1
  shift
  local dir=$build_root/$preset log=$build_root/$preset-build.log targets=()
  (($# == 0)) || targets=(--target "$@")
  mkdir -p "$build_root"
  note "$preset: configure and build (log: $log)"
  local t0=$SECONDS
  {
    cmake --preset "$preset" -B "$dir" &&
      cmake --build "$dir" --parallel "$jobs" "${targets[@]}"
  } >"$log" 2>&1
  local rc=$?
  note "$preset: build took $((SECONDS - t0)) s"
  if ((rc != 0)); then
    grep -E 'error:|FAILED:' "$log" | head -n 30
    echo "   ... $preset build failed, see $log"
  fi
  return $rc
}

# run_ctest LAYER DIR JOBS [CTEST ARGS...]: runs the tests and records the counts from ctest's
# JUnit report (read by cmake/CtestResults.cmake), never from its text.
run_ctest() {
  local layer=$1 dir=$2 n=$3
  shift 3
  local log=$build_root/$layer-ctest.log junit=$build_root/$layer-ctest.xml t0=$SECONDS
  note "$layer: ctest (log: $log)"
  rm -f "$junit" "$junit.counts"
  ctest --test-dir "$dir" --parallel "$n" --output-on-failure --timeout 300 --no-tests=ignore \
    --output-junit "$junit" "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local passed=0 failed=0
  if [[ -s $junit ]] && cmake -DJUNIT="$junit" -DOUT="$junit.counts" -P "$repo/cmake/CtestResults.cmake"; then
    read -r passed failed <"$junit.counts"
  fi
  if ((rc != 0 && failed == 0)); then
    failed=1 # ctest failed without a report of a failure (it crashed or was killed): count the layer once
  fi
  record "$layer" "$passed" "$failed" "$passed passed, $failed failed ($((SECONDS - t0)) s)"
  ((rc == 0)) || status=1
}

wine_prefix=$build_root/windows/wineprefix
wine_started=no
cleanup() {
  if [[ $wine_started == yes ]]; then
    wine_server_stop "$wine_prefix"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

note "bootstrap"
if ! bash "$repo/scripts/bootstrap.sh"; then
  echo "bootstrap failed"
  echo "0 passed, 1 failed"
  exit 1
fi

# native, ASan + UBSan; its tests include `layers`, the check of the include lines against the
# layers' links (cmake/CheckLayers.cmake)
if build native; then
  run_ctest native "$build_root/native" "$jobs"
else
  record native 0 1 "BUILD FAILED"
  status=1
fi

# native-tsan: configure, find the tests labelled `concurrent` (from ctest's JSON listing), build
# only their targets (velaxis_test names the target after the test), run them.
note "native-tsan: configure"
mkdir -p "$build_root"
if cmake --preset native-tsan -B "$build_root/native-tsan" >"$build_root/native-tsan-configure.log" 2>&1; then
  listing=$build_root/native-tsan-concurrent.json
  concurrent=()
  if ctest --test-dir "$build_root/native-tsan" -L concurrent --show-only=json-v1 >"$listing" &&
    cmake -DJSON="$listing" -DOUT="$listing.names" -P "$repo/cmake/CtestResults.cmake"; then
    mapfile -t concurrent <"$listing.names"
  fi
  if ((${#concurrent[@]} == 0)); then
    record native-tsan 0 0 "no tests labelled concurrent"
  elif build native-tsan "${concurrent[@]}"; then
    run_ctest native-tsan "$build_root/native-tsan" "$jobs" -L concurrent
  else
    record native-tsan 0 1 "BUILD FAILED"
    status=1
  fi
else
  record native-tsan 0 1 "CONFIGURE FAILED (see $build_root/native-tsan-configure.log)"
  status=1
fi

# windows, under Wine
if build windows; then
  note "windows: Wine prefix $wine_prefix"
  if wine_prefix_ensure "$wine_prefix" && wine_server_start "$wine_prefix"; then
    wine_started=yes
    # A test that fails under Wine runs once more before it counts as failed: Wine now and then
    # loses a process it just started under load (a real core that dies at once, error 1359),
    # which no product change can prevent. The log keeps the first failure for anyone to read.
    run_ctest windows "$build_root/windows" "$wine_jobs" --repeat until-pass:2
    wine_server_stop "$wine_prefix"
    wine_started=no
  else
    record windows 0 1 "WINE PREFIX FAILED"
    status=1
  fi
else
  record windows 0 1 "BUILD FAILED"
  status=1
fi

# fuzzers, when the tree has any: every target of the `fuzz` preset whose name ends in _fuzz runs
# for VELAXIS_FUZZ_SECONDS (default 15), seeded from fuzz/corpus/<name>/ when that exists. Only
# those targets are built: the rest of the tree is not meant for the fuzzing compiler.
fuzz_seconds=${VELAXIS_FUZZ_SECONDS:-15}
if [[ -f $repo/fuzz/CMakeLists.txt ]]; then
  fuzz_dir=$build_root/fuzz
  mkdir -p "$build_root"
  note "fuzz: configure"
  fuzzers=()
  if cmake --preset fuzz -B "$fuzz_dir" >"$build_root/fuzz-configure.log" 2>&1; then
    mapfile -t fuzzers < <(cmake --build "$fuzz_dir" --target help | sed -nE 's/^([A-Za-z0-9_.-]+_fuzz): .*/\1/p')
  fi
  if ((${#fuzzers[@]} == 0)); then
    record fuzz 0 1 "NO FUZZERS FOUND (see $build_root/fuzz-configure.log)"
    status=1
  elif build fuzz "${fuzzers[@]}"; then
    fuzz_passed=0
    fuzz_failed=0
    t0=$SECONDS
    for f in "${fuzzers[@]}"; do
      work=$fuzz_dir/corpus/$f
      mkdir -p "$work" "$fuzz_dir/artifacts/$f"
      # The seed corpus is copied: new inputs go to the build tree, never into the repository.
      [[ -d $repo/fuzz/corpus/$f ]] && cp -r "$repo/fuzz/corpus/$f/." "$work/"
      note "fuzz: $f for ${fuzz_seconds} s"
      if (cd "$fuzz_dir" && "$fuzz_dir/bin/$f" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
        -artifact_prefix="$fuzz_dir/artifacts/$f/" "$work" >"$fuzz_dir/$f.log" 2>&1); then
        fuzz_passed=$((fuzz_passed + 1))
        tail -n 3 "$fuzz_dir/$f.log" | sed 's/^/   /'
      else
        fuzz_failed=$((fuzz_failed + 1))
        tail -n 40 "$fuzz_dir/$f.log"
        echo "   ... $f failed; inputs in $fuzz_dir/artifacts/$f/"
      fi
    done
    record fuzz "$fuzz_passed" "$fuzz_failed" "$fuzz_passed passed, $fuzz_failed failed ($((SECONDS - t0)) s)"
    ((fuzz_failed == 0)) || status=1
  else
    record fuzz 0 1 "BUILD FAILED"
    status=1
  fi
fi

echo
note "summary ($((SECONDS - started)) s)"
for line in "${summary[@]}"; do
  echo "   $line"
done
echo "$total_passed passed, $total_failed failed"
exit $status
