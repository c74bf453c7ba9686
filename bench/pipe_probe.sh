#!/usr/bin/env bash
# /pipe-probe under Wine: installs and starts the service in the build's Wine prefix, sends it
# 100 probes one after the other with pipe-probe-load.exe (latency, and the service's thread
# count before, at most during and 2 s after them), then stops and uninstalls it. The service
# holds the machine-wide port, so run it as
#   flock -o /tmp/velaxis-e2e.lock bash bench/pipe_probe.sh
# The native figure, the probe against the fake pipe port, comes from the bench preset:
#   cmake --preset bench && cmake --build build/bench --target pipe_probe_bench && build/bench/bin/pipe_probe_bench
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELAXIS_BUILD_ROOT:-$root/build}/windows
prefix=$build/wineprefix
cmake --build "$build" --target velaxis-helper velaxis-scm pipe-probe-load >/dev/null
source "$root/scripts/wine.sh"
wine_prefix_ensure "$prefix"
# An already persistent wineserver of this prefix is fine.
wine_server_start "$prefix" 2>/dev/null || true

# shellcheck source=bench/wine_service.sh
source "$root/bench/wine_service.sh"
trap bench_service_down EXIT
bench_service_up
wine_in "$prefix" wine "$build/bin/pipe-probe-load.exe"
