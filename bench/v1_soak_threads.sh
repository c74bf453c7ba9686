#!/usr/bin/env bash
# The service's threads over CYCLES (default 200) version-1 /start + /stop cycles of the test
# core under Wine: installs and starts the service in the build's Wine prefix, counts the
# threads of the service process once it settled, after the cycles, and 30 s later (blocking-pool
# threads retire after 10 s idle). Then it names what is left: the "core-stderr-mirror" threads
# (winedbg shows thread descriptions) and the conhost.exe processes of this prefix that outlived
# their core. Under Wine each console core gets a conhost.exe that inherits the core's standard
# error; one that lingers keeps the pipe open, so that core's mirror never reads the end of the
# data. The bench ends those conhosts and counts once more. The service holds the machine-wide
# port, so run it as
#   flock -o /tmp/velaxis-e2e.lock bash bench/v1_soak_threads.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELAXIS_BUILD_ROOT:-$root/build}/windows
prefix=$build/wineprefix
cycles=${CYCLES:-200}
cmake --build "$build" --target velaxis-helper velaxis-scm velaxis-test-core >/dev/null
source "$root/scripts/wine.sh"
wine_prefix_ensure "$prefix"
wine_server_start "$prefix" 2>/dev/null || true

# shellcheck source=bench/wine_service.sh
source "$root/bench/wine_service.sh"
trap bench_service_down EXIT

# The conhost.exe processes of this prefix, one pid a line.
conhosts() {
  local p
  for p in $(pgrep -f 'conhost\.exe' || true); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix" && echo "$p"
  done | sort
}
conhosts_before=$(conhosts)

bench_service_up

service_pid=$(bench_service_pid)

threads() { find "/proc/$service_pid/task" -mindepth 1 -maxdepth 1 | wc -l; }
body="{\"path\":\"Z:$build/bin/velaxis-test-core.exe\",\"arg\":\"run\"}"
cycle() {
  curl -s -X POST -H 'Content-Type: application/json' --data "$body" http://127.0.0.1:47991/start >/dev/null
  curl -s -X POST http://127.0.0.1:47991/stop >/dev/null
}

# One warm cycle, then the startup's pool threads retire.
cycle
sleep 15
before=$(threads)
for _ in $(seq "$cycles"); do cycle; done
after=$(threads)
sleep 30
settled=$(threads)
mirrors=$(wine_in "$prefix" winedbg --command "info thread" 2>/dev/null | grep -c 'core-stderr-mirror' || true)
lingering=$(comm -13 <(echo "$conhosts_before") <(conhosts))
echo "nproc $(nproc), $cycles cycles: threads $before -> $after, 30 s later $settled"
echo "core-stderr-mirror threads alive: $mirrors; conhost.exe outliving their core: $(echo "$lingering" | grep -c . || true)"
for p in $lingering; do kill "$p" 2>/dev/null || true; done
sleep 3
echo "threads once those conhosts ended: $(threads)"
