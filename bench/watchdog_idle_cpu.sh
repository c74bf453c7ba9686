#!/usr/bin/env bash
# The idle service's CPU under Wine with a GUI alive: installs and starts the service in the
# build's Wine prefix, starts velaxis-gui-sim holding the console user's app_alive.lock (with a
# marker written), so every round finds the GUI alive, then reads utime + stime of the service
# process from /proc/<pid>/stat at the start and after DURATION seconds (default 600) and prints
# the CPU it used. The service holds the machine-wide port, so run it as
#   flock -o /tmp/velaxis-e2e.lock bash bench/watchdog_idle_cpu.sh
# VELAXIS_SID names the console user (Wine's own user by default).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELAXIS_BUILD_ROOT:-$root/build}/windows
prefix=$build/wineprefix
duration=${DURATION:-600}
sid=${VELAXIS_SID:-S-1-5-21-0-0-0-1000}
cmake --build "$build" --target velaxis-helper velaxis-scm velaxis-gui-sim >/dev/null
source "$root/scripts/wine.sh"
wine_prefix_ensure "$prefix"
wine_server_start "$prefix" 2>/dev/null || true

# shellcheck source=bench/wine_service.sh
source "$root/bench/wine_service.sh"
work=$(mktemp -d)
gui_pid=
finish() {
  [[ -n $gui_pid ]] && { echo exit >&4 || true; wait "$gui_pid" 2>/dev/null || true; }
  bench_service_down
  rm -rf "$work"
}
trap finish EXIT

bench_service_up

# The GUI stand-in reads its commands from the pipe until "exit". The SCM gives services
# ProgramData=C:\users\Public, so the stand-in gets the same folder through cmd's set.
mkfifo "$work/gui"
exec 4<>"$work/gui"
gui_exe="Z:${build//\//\\}\\bin\\velaxis-gui-sim.exe"
wine_in "$prefix" wine cmd /c "set ProgramData=C:\\users\\Public&& $gui_exe wait" <"$work/gui" >"$work/gui.out" 2>&1 &
gui_pid=$!
printf '%s\n' "hold-lock $sid" "write-marker http=127.0.0.1:7890;https=127.0.0.1:7890 7890" >&4

service_pid=$(bench_service_pid)

ticks() { awk '{ print $14 + $15 }' "/proc/$service_pid/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks)
start=$(date +%s.%N)
sleep "$duration"
after=$(ticks)
end=$(date +%s.%N)

log=$prefix/drive_c/users/Public/Velaxis/helper.log
awk -v b="$before" -v a="$after" -v hz="$hz" -v s="$start" -v e="$end" -v pid="$service_pid" -v n="$(nproc)" 'BEGIN {
  cpu = (a - b) / hz; wall = e - s
  printf "service pid %d, %.1f s wall, nproc %d\n", pid, wall, n
  printf "cpu (utime+stime): %d ticks = %.2f s, %.4f%% of one core\n", a - b, cpu, 100 * cpu / wall
}'
echo "gui-sim: $(tr '\n' ' ' <"$work/gui.out")"
if [[ -f $log ]]; then echo "gui-alive rounds in the log: $(grep -c 'gui-alive' "$log" || true)"; fi
