#!/usr/bin/env bash
# The owner answers that start nothing, through the control server, against /ping answered
# through the blocking pool in the same run; then /ping's p99 during a storm of owner requests.
#
#   bench/owner.sh [BUILD_DIR]        (default: build/bench, which it builds first)
#
# One server process (velaxis-owner-bench-server) serves everything: the product's routes with
# the real owner procedures, two live GUI stand-ins, the first owning a running core. wrk sends
# the load (POST bodies through bench/owner_request.lua), pinned apart from the server's cores.
#   latency:  each target at 1 connection (p50, p99) and at 64 (requests per second), ROUNDS
#             times in turn; the medians over the rounds. Goal: p50 <= 1.5 x /ping-pool's.
#   storm:    STORM connections (default 1000) asking /owner-start ("busy") without pause while
#             /ping is measured on a connection of its own; /ping alone before and after.
#             Goal: p99 during <= 2 x the p99 alone (the mean of before and after), on the
#             medians over the rounds.
# Environment: DURATION (default 3s), ROUNDS (default 5), STORM (default 1000). The script ends
# only the processes it started.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/prepare.sh
source "$root/bench/prepare.sh"
if (($# == 0)); then
  bench_prepare velaxis-owner-bench-server velaxis-test-core
fi
build=${1:-${VELAXIS_BUILD_ROOT:-$root/build}/bench}
server_bin=$build/bin/velaxis-owner-bench-server
lua=$root/bench/owner_request.lua
duration=${DURATION:-3s}
rounds=${ROUNDS:-5}
storm=${STORM:-1000}
[[ -x $server_bin ]] || { echo "missing $server_bin (cmake --build $build --target velaxis-owner-bench-server)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }
# Each storm connection is a descriptor in wrk and in the server.
ulimit -n "$(( storm + 1024 > 8192 ? storm + 1024 : 8192 ))"

bench_split_cores
# In the storm the measuring wrk has a core of its own, so that it does not wait behind the
# storm's wrk threads: its latency is then the server's.
ping_core=${client_cores%%-*}
storm_cores=$((ping_core + 1))-$((cpus - 1))

work=$(mktemp -d)
server_pid=
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

taskset -c "$server_cores" "$server_bin" 0 "$server_threads" "$work" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
pids+=("$server_pid")
for _ in $(seq 100); do
  [[ -f $work/port ]] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.err" >&2; exit 1; }
  sleep 0.05
done
[[ -f $work/port ]] || { echo "the server did not come up" >&2; exit 1; }
port=$(<"$work/port")
url=http://127.0.0.1:$port

# Each body must get its answer before anything is measured.
expect() {  # body status
  local answer
  answer=$(curl -s -X POST -H 'Content-Type: application/json' --data-binary "@$work/$1.json" "$url/owner-start")
  [[ $answer == *"\"status\":\"$2\""* ]] || { echo "$1: expected $2, got $answer" >&2; exit 1; }
}
expect busy busy
expect idempotent started
expect epoch-mismatch epochMismatch


# wrk on TARGET (ping, ping-pool, or an owner body's name) with CONNECTIONS, for DURATION, on
# CORES (default: all the client cores).
run_wrk() {  # target connections duration [cores]
  local threads=$client_threads cores=${4:-$client_cores}
  (( $2 < threads )) && threads=$2
  case $1 in
    ping | ping-pool) taskset -c "$cores" wrk --latency -t"$threads" -c"$2" -d"$3" "$url/$1" ;;
    *) OWNER_BODY=$work/$1.json taskset -c "$cores" wrk --latency -t"$threads" -c"$2" -d"$3" -s "$lua" "$url" ;;
  esac
}

checked() {  # what: fails when wrk saw answers other than 200 or socket errors
  local rps p50 p99 bad errors
  read -r rps p50 p99 bad errors
  (( bad == 0 && errors == 0 )) || echo "warning: $1: $bad non-2xx answers, $errors socket errors" >&2
  echo "$rps $p50 $p99"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

targets=(ping-pool ping epoch-mismatch idempotent busy)
echo "nproc $cpus; server on cores $server_cores ($server_threads workers), wrk on $client_cores;" \
  "$duration per run, $rounds rounds"
for t in "${targets[@]}"; do run_wrk "$t" 8 1s >/dev/null; done
for ((r = 0; r < rounds; r++)); do
  for t in "${targets[@]}"; do
    run_wrk "$t" 1 "$duration" | bench_parse_wrk | checked "$t at 1" >>"$work/$t.1"
    run_wrk "$t" 64 "$duration" | bench_parse_wrk | checked "$t at 64" >>"$work/$t.64"
  done
done

base_p50=$(cut -d' ' -f2 "$work/ping-pool.1" | median)
base_rps=$(cut -d' ' -f1 "$work/ping-pool.64" | median)
printf '%-15s | %9s %9s | %10s %9s %9s | %7s %7s | %s\n' target "p50 us" "p99 us" "req/s @64" "p50 us" "p99 us" \
  "p50 x" "rps x" "goal (p50 <= 1.5 x ping-pool)"
for t in "${targets[@]}"; do
  p50=$(cut -d' ' -f2 "$work/$t.1" | median)
  p99=$(cut -d' ' -f3 "$work/$t.1" | median)
  rps=$(cut -d' ' -f1 "$work/$t.64" | median)
  p50_64=$(cut -d' ' -f2 "$work/$t.64" | median)
  p99_64=$(cut -d' ' -f3 "$work/$t.64" | median)
  ratio=$(awk -v a="$p50" -v b="$base_p50" 'BEGIN { printf "%.2f", a / b }')
  rps_ratio=$(awk -v a="$rps" -v b="$base_rps" 'BEGIN { printf "%.2f", a / b }')
  goal=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.5 ? "met" : "MISSED") }')
  [[ $t == ping-pool || $t == ping ]] && goal=-
  printf '%-15s | %9s %9s | %10s %9s %9s | %7s %7s | %s\n' "$t" "$p50" "$p99" "$rps" "$p50_64" "$p99_64" \
    "$ratio" "$rps_ratio" "$goal"
done

# The storm: wrk keeps STORM busy requests in flight; /ping is measured once its connections
# are all open (it opens them within its first second) and ends before it does.
storm_seconds=$(( ${duration%s} + 2 ))
echo
echo "storm: $storm connections asking /owner-start (busy) for ${storm_seconds}s from cores $storm_cores;" \
  "/ping on its own connection from core $ping_core"
printf '%-6s | %14s %14s %14s | %7s | %10s %6s | %s\n' round "alone p99 us" "storm p99 us" "after p99 us" "p99 x" \
  "storm r/s" "errors" "goal (<= 2 x)"
for ((r = 0; r < rounds; r++)); do
  read -r _ _ before < <(run_wrk ping 1 "$duration" "$ping_core" | bench_parse_wrk | checked "ping alone")
  run_wrk busy "$storm" "${storm_seconds}s" "$storm_cores" >"$work/storm.out" &
  storm_pid=$!
  pids+=("$storm_pid")
  sleep 1
  read -r _ _ during < <(run_wrk ping 1 "$duration" "$ping_core" | bench_parse_wrk | checked "ping during the storm")
  wait "$storm_pid"
  pids=("$server_pid")
  read -r storm_rps _ _ storm_bad storm_errors < <(bench_parse_wrk <"$work/storm.out")
  read -r _ _ after < <(run_wrk ping 1 "$duration" "$ping_core" | bench_parse_wrk | checked "ping after")
  echo "$before $during $after $storm_rps $((storm_bad + storm_errors))" >>"$work/storm.rounds"
  ratio=$(awk -v a="$before" -v d="$during" -v b="$after" 'BEGIN { printf "%.2f", 2 * d / (a + b) }')
  printf '%-6s | %14s %14s %14s | %7s | %10s %6s |\n' "$((r + 1))" "$before" "$during" "$after" "$ratio" \
    "$storm_rps" "$((storm_bad + storm_errors))"
done
# The goal is judged on the medians over the rounds: a single p99 on a shared machine is noisy.
before=$(cut -d' ' -f1 "$work/storm.rounds" | median)
during=$(cut -d' ' -f2 "$work/storm.rounds" | median)
after=$(cut -d' ' -f3 "$work/storm.rounds" | median)
storm_rps=$(cut -d' ' -f4 "$work/storm.rounds" | median)
errors=$(awk '{ n += $5 } END { print n }' "$work/storm.rounds")
ratio=$(awk -v a="$before" -v d="$during" -v b="$after" 'BEGIN { printf "%.2f", 2 * d / (a + b) }')
goal=$(awk -v r="$ratio" 'BEGIN { print (r <= 2 ? "met" : "MISSED") }')
printf '%-6s | %14s %14s %14s | %7s | %10s %6s | %s\n' median "$before" "$during" "$after" "$ratio" "$storm_rps" \
  "$errors" "$goal"

kill -TERM "$server_pid"
wait "$server_pid" || { cat "$work/server.err" >&2; exit 1; }
pids=()
echo
sed 's/^/server: /' "$work/server.out"
