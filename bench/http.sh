#!/usr/bin/env bash
# Load test of the control server's /ping against nginx serving the same bytes, in one run.
#
#   bench/http.sh [BUILD_DIR]        (default: build/bench, which it builds first)
#
# Both servers listen on loopback only and are pinned to the same server cores (they take
# turns: only the one being measured has load); wrk runs on the other cores. The script ends
# only the processes it started. Environment: DURATION (default 5s), CONNECTIONS ("1 64 256").
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/prepare.sh
source "$root/bench/prepare.sh"
if (($# == 0)); then
  bench_prepare velaxis-bench-server
fi
build=${1:-${VELAXIS_BUILD_ROOT:-$root/build}/bench}
server_bin=$build/bin/velaxis-bench-server
duration=${DURATION:-5s}
connection_counts=${CONNECTIONS:-1 64 256}
[[ -x $server_bin ]] || { echo "missing $server_bin (cmake --build $build --target velaxis-bench-server)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }
command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || { echo "nginx is not installed" >&2; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

bench_split_cores

ours_port=${OURS_PORT:-18791}
nginx_port=${NGINX_PORT:-18792}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

digest=$(printf 'e%.0s' $(seq 64))
epoch=1234567890123456

# nginx: the same status, headers and 64-byte body; one worker per server core, each pinned.
masks=""
for ((i = 0; i < server_threads; i++)); do
  mask=""
  for ((j = cpus - 1; j >= 0; j--)); do
    if (( j == ${server_cores%%-*} + i )); then mask+=1; else mask+=0; fi
  done
  masks+=" $mask"
done
mkdir -p "$work/nginx/logs"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes $server_threads;
worker_cpu_affinity$masks;
daemon off;
master_process on;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 100000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      default_type "text/plain; charset=utf-8";
      add_header x-quillon-helper-owner-protocol 1;
      add_header x-quillon-helper-boot-epoch $epoch;
      return 200 "$digest";
    }
  }
}
CONF
taskset -c "$server_cores" "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
pids+=($!)
taskset -c "$server_cores" "$server_bin" "$ours_port" "$server_threads" 2>"$work/ours.log" &
pids+=($!)

wait_for() {
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1/ping" && return 0
    sleep 0.05
  done
  echo "server on port $1 did not come up" >&2
  exit 1
}
wait_for "$nginx_port"
wait_for "$ours_port"

# Both answer the same bytes, apart from the headers nginx adds (Server, Date, Connection).
curl -s -i "http://127.0.0.1:$ours_port/ping" | head -c 400 >"$work/ours.reply"
curl -s -i "http://127.0.0.1:$nginx_port/ping" | head -c 400 >"$work/nginx.reply"


run_wrk() {  # port connections
  local threads=$client_threads
  (( $2 < threads )) && threads=$2
  taskset -c "$client_cores" wrk --latency -t"$threads" -c"$2" -d"$duration" "http://127.0.0.1:$1/ping" | bench_parse_wrk
}

echo "server cores $server_cores ($server_threads workers each), wrk on $client_cores, $duration per run"
printf '%-6s | %12s %9s %9s | %12s %9s %9s | %7s %7s\n' conns "ours req/s" "p50 us" "p99 us" "nginx req/s" "p50 us" "p99 us" "rps %" "p99 x"
for c in $connection_counts; do
  # Warm both up briefly, then measure them one after the other.
  taskset -c "$client_cores" wrk -t1 -c"$c" -d1s "http://127.0.0.1:$ours_port/ping" >/dev/null
  taskset -c "$client_cores" wrk -t1 -c"$c" -d1s "http://127.0.0.1:$nginx_port/ping" >/dev/null
  read -r o_rps o_p50 o_p99 _ < <(run_wrk "$ours_port" "$c")
  read -r n_rps n_p50 n_p99 _ < <(run_wrk "$nginx_port" "$c")
  ratio=$(awk -v a="$o_rps" -v b="$n_rps" 'BEGIN { printf "%.1f", (b > 0 ? 100 * a / b : 0) }')
  p99x=$(awk -v a="$o_p99" -v b="$n_p99" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  printf '%-6s | %12s %9s %9s | %12s %9s %9s | %7s %7s\n' "$c" "$o_rps" "$o_p50" "$o_p99" "$n_rps" "$n_p50" "$n_p99" "$ratio" "$p99x"
done
