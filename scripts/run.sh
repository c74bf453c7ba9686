#!/usr/bin/env bash
# Runs the helper service for real: installs what is missing, builds the test flavour (windows
# preset), makes the private Wine prefix build/windows/wineprefix, installs velaxis-helper.exe as
# VelaxisHelperService there, starts it under Wine's service control manager and shows /ping and
# /logs from 127.0.0.1:47991.
#
#   scripts/run.sh           then waits; Ctrl-C stops and uninstalls the service and ends the
#                            prefix's wineserver (without a terminal it does so at once)
#   scripts/run.sh --keep    leaves the service running and prints how to stop it later
#   scripts/run.sh --stop    stops and uninstalls a service left running by --keep
#
# Environment: VELAXIS_BUILD_ROOT (default: build/ in the work tree) puts the build tree elsewhere.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
build_root=${VELAXIS_BUILD_ROOT:-$repo/build}
build_dir=$build_root/windows
prefix=$build_dir/wineprefix
# The service's name and port, from their one definition.
identity=$repo/src/service/identity.h
service=$(sed -nE 's/.*kServiceName = "([^"]+)";.*/\1/p' "$identity")
port=$(sed -nE 's/.*kHelperPort = ([0-9]+);.*/\1/p' "$identity")
[[ -n $service && -n $port ]] || { echo "run.sh: no service name or port in $identity" >&2; exit 1; }

mode=wait
case ${1:-} in
  "") ;;
  --keep) mode=keep ;;
  --stop) mode=stop ;;
  *) echo "usage: scripts/run.sh [--keep | --stop]" >&2; exit 2 ;;
esac

# shellcheck source=scripts/wine.sh
source "$repo/scripts/wine.sh"

say() { echo "run: $*"; }

scm() { wine_in "$prefix" wine "$build_dir/bin/velaxis-scm.exe" "$@"; }

# True when the SCM of the prefix knows the service.
installed() { scm query >/dev/null 2>&1; }

# Stops (when running) and uninstalls the service; leaves the wineserver alone.
remove_service() {
  installed || return 0
  if scm query 2>/dev/null | grep -q 'state: *RUNNING'; then
    say "stopping $service"
    scm stop >/dev/null || true
  fi
  say "uninstalling $service"
  scm uninstall >/dev/null || true
}

# GET on the service; curl when there is one, else bash's own /dev/tcp.
http_get() {
  local path=$1
  if command -v curl >/dev/null; then
    curl --silent --show-error --include --max-time 5 "http://127.0.0.1:$port$path"
  else
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$path" "$port" >&3
    timeout 5 cat <&3
    exec 3<&-
  fi
  echo
}

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }

if [[ $mode == stop ]]; then
  if [[ ! -f $prefix/.velaxis-prefix-ready ]]; then
    say "no prefix at $prefix: nothing to stop"
    exit 0
  fi
  remove_service
  wine_server_stop "$prefix"
  say "stopped; the prefix's wineserver has ended"
  exit 0
fi

bash scripts/bootstrap.sh

say "building the windows preset (log: $build_root/windows-build.log)"
mkdir -p "$build_root"
{
  cmake --preset windows -B "$build_dir" &&
    cmake --build "$build_dir" --parallel "$(nproc)" --target velaxis-helper velaxis-scm
} >"$build_root/windows-build.log" 2>&1 || { tail -n 30 "$build_root/windows-build.log"; exit 1; }

wine_prefix_ensure "$prefix"
wine_server_start "$prefix"

cleanup() {
  trap - INT TERM EXIT
  echo
  remove_service
  wine_server_stop "$prefix"
  say "done; the prefix's wineserver has ended"
}
if [[ $mode == wait ]]; then
  trap cleanup INT TERM EXIT
fi

# A service left by an earlier run (--keep, or a run that was killed) goes first.
remove_service
if port_in_use; then
  say "127.0.0.1:$port is already taken by another process; the service could not bind it" >&2
  exit 1
fi

helper_exe="Z:${build_dir//\//\\}\\bin\\velaxis-helper.exe"
say "installing $service ($helper_exe)"
scm install "$helper_exe"
say "starting $service"
if ! scm start; then
  say "the service did not start; its log:" >&2
  for log in "$prefix/drive_c/users/Public/Velaxis/helper.log" "$prefix/drive_c/ProgramData/Velaxis/helper.log"; do
    [[ -f $log ]] && tail -n 5 "$log" >&2
  done
  exit 1
fi

say "GET /ping"
http_get /ping
say "GET /logs"
http_get /logs

case $mode in
  keep)
    say "$service keeps running on 127.0.0.1:$port."
    say "  query: WINEPREFIX=$prefix wine $build_dir/bin/velaxis-scm.exe query"
    say "  stop and uninstall: scripts/run.sh --stop"
    ;;
  wait)
    if [[ -t 0 ]]; then
      say "$service runs on 127.0.0.1:$port; press Ctrl-C to stop and uninstall it"
      while true; do sleep 3600; done
    fi
    # No terminal to wait on: the EXIT trap stops and uninstalls it now.
    ;;
esac
