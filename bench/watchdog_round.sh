#!/usr/bin/env bash
# The watchdog's rounds: natively with fakes of the OS (the logic, bench preset), then under Wine
# with the real console session, files, registry and a refused loopback connection (the
# adapters). Neither starts the service, so neither needs the machine-wide lock.
#   bash bench/watchdog_round.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_root=${VELAXIS_BUILD_ROOT:-$root/build}
cd "$root"
cmake --preset bench >/dev/null
cmake --build "$build_root/bench" --parallel 4 --target watchdog_round_bench >/dev/null
"$build_root/bench/bin/watchdog_round_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

cmake --preset windows >/dev/null
cmake --build "$build_root/windows" --parallel 4 --target watchdog-round-bench >/dev/null
prefix=$build_root/windows/wineprefix
source "$root/scripts/wine.sh"
wine_prefix_ensure "$prefix"
wine_server_start "$prefix" 2>/dev/null || true
wine_in "$prefix" wine "$build_root/windows/bin/watchdog-round-bench.exe"
