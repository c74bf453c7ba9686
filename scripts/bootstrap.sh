#!/usr/bin/env bash
# Installs every Debian package the two builds and their tests need, and nothing when all are
# there already. Safe to run again and again; needs root (or sudo) only when something is missing.
#   scripts/bootstrap.sh            what the builds and the test command need
#   scripts/bootstrap.sh --bench    that, and what the benchmarks (bench/) compare against
set -euo pipefail

bench=no
case ${1:-} in
  --bench) bench=yes ;;
  "") ;;
  *) echo "usage: $0 [--bench]" >&2; exit 64 ;;
esac

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(
  # build
  cmake ninja-build g++ git
  # the Unicode tables' generator and its check
  python3
  # windows build: mingw-w64 with posix threads, Wine to run its tests
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64
  # libraries (Boost.Asio/Beast headers serve both builds; OpenSSL's libcrypto is the native SHA-256)
  libboost1.81-dev libssl-dev
  # tests
  googletest libgtest-dev libgmock-dev
  # the setup program (makensis), its signing and the tests of both (curl asks the installed service)
  nsis osslsigncode openssl curl
  # fuzzers (libFuzzer's runtime is in libclang-rt)
  clang libclang-rt-14-dev
  # the native build compiles the benchmarks too: Google Benchmark, and spdlog they compare against
  libbenchmark-dev libspdlog-dev
)
if [[ $bench == yes ]]; then
  # The programs the figures are set beside: nginx under wrk, OpenSSL's digest under hyperfine.
  packages+=(wrk nginx-light hyperfine python3)
fi
# The committed Unicode case tables are checked against Debian's copy of the Unicode data files,
# once a build file names them.
if grep -rqs --include=CMakeLists.txt --include='*.cmake' /usr/share/unicode "$repo"; then
  packages+=(unicode-data)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [[ $status == installed ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  echo "bootstrap: all ${#packages[@]} packages present"
  exit 0
fi

sudo=()
if ((EUID != 0)); then
  sudo=(sudo)
fi

echo "bootstrap: installing ${missing[*]}"
# No service may start during the installation (nginx-light's postinst would try where an init
# system runs): policy-rc.d answering 101 tells invoke-rc.d that starting is not allowed. An
# existing policy file is kept and restored.
policy=/usr/sbin/policy-rc.d
saved_policy=""
if [[ -e $policy ]]; then
  saved_policy=$(mktemp)
  "${sudo[@]}" cp -p "$policy" "$saved_policy"
fi
restore_policy() {
  if [[ -n $saved_policy ]]; then
    "${sudo[@]}" mv "$saved_policy" "$policy"
  else
    "${sudo[@]}" rm -f "$policy"
  fi
}
trap restore_policy EXIT
printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
"${sudo[@]}" chmod 755 "$policy"

nginx_running() { [[ -s /run/nginx.pid ]] && kill -0 "$(cat /run/nginx.pid)" 2>/dev/null; }
nginx_before=no
nginx_running && nginx_before=yes

export DEBIAN_FRONTEND=noninteractive
echo "bootstrap: apt-get update"
"${sudo[@]}" apt-get update -qq
echo "bootstrap: apt-get install (${#missing[@]} packages and their dependencies)"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

# Should the installation have started nginx anyway, end the master process its pid file names
# (one that ran before is left alone).
if [[ $nginx_before == no ]] && nginx_running; then
  echo "bootstrap: stopping the nginx the installation started"
  "${sudo[@]}" kill -QUIT "$(cat /run/nginx.pid)" || true
fi
echo "bootstrap: done"
