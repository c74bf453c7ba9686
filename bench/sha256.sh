#!/usr/bin/env bash
# Throughput of the service's file digest against OpenSSL's, both as whole processes on the same
# 32 MiB file (warm page cache), measured in one hyperfine run.
#   bench/sha256.sh [path/to/velaxis-sha256]     (default: build/bench/bin/velaxis-sha256, built first)
# Also runs velaxis-sha256 with 4 KiB reads, the figure behind the read size in launcher/file_digest.h.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
if (($# == 0)); then
  # shellcheck source=bench/prepare.sh
  source "$root/bench/prepare.sh"
  bench_prepare velaxis-sha256
fi
tool=${1:-${VELAXIS_BUILD_ROOT:-$root/build}/bench/bin/velaxis-sha256}
[[ -x $tool ]] || { echo "no executable $tool" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is needed" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
file=$tmp/core.bin
size=$((32 * 1024 * 1024))
head -c "$size" /dev/urandom > "$file"

# Same digest first, or the figures mean nothing.
ours=$("$tool" "$file" | cut -d' ' -f1)
theirs=$(openssl dgst -sha256 -r "$file" | cut -d' ' -f1)
[[ $ours == "$theirs" ]] || { echo "digests differ: $ours vs $theirs" >&2; exit 1; }

hyperfine --style basic --warmup 5 --runs "${RUNS:-40}" --export-json "$tmp/result.json" \
  -n velaxis-sha256 "$tool $file" \
  -n velaxis-sha256-4k "$tool --chunk 4096 $file" \
  -n openssl-dgst "openssl dgst -sha256 $file" >&2

python3 - "$tmp/result.json" "$size" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
size = int(sys.argv[2])
mbs = {name: size / r["mean"] / 1e6 for name, r in results.items()}
for name, v in mbs.items():
    print(f"{name:18s} {v:8.0f} MB/s  (mean {results[name]['mean']*1000:.1f} ms, sd {results[name]['stddev']*1000:.1f} ms)")
print(f"ratio velaxis-sha256 / openssl-dgst: {mbs['velaxis-sha256'] / mbs['openssl-dgst']:.2f}")
print(f"ratio 4 KiB reads / openssl-dgst:   {mbs['velaxis-sha256-4k'] / mbs['openssl-dgst']:.2f}")
PY
