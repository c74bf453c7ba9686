#!/usr/bin/env bash
# The layer check (cmake/CheckLayers.cmake) on a copy of the product's sources: a watchdog file that
# includes a header of a layer the watchdog does not link directly is refused, naming the file, the
# header and the layer, also when a layer the watchdog links does link that one; a header of a
# layer it does link passes, and so does the copy as it is.
#   layers_check_test.sh SOURCE_DIR LAYERS_CMAKE WORK_DIR
set -uo pipefail
src=$1
layers=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
cp -a "$src/src" "$work/src" || exit 1
target=watchdog/round.cpp
cp "$work/src/$target" "$work/round.cpp.orig"
failures=0

# check LOG: runs the check on the copy; its exit status is the check's.
check() {
  cmake -DLAYERS="$layers" -DSOURCE_DIR="$work/src" -P "$src/cmake/CheckLayers.cmake" >"$1" 2>&1
}

# plant HEADER: the copy's round.cpp as it is, with `#include "HEADER"` after its own header.
plant() {
  sed "1a #include \"$1\"" "$work/round.cpp.orig" >"$work/src/$target"
}

log=$work/as-is.log
if check "$log"; then
  echo "ok   as-is"
else
  echo "FAIL as-is: the unchanged copy was refused (see $log)"
  failures=$((failures + 1))
fi

# header, then the layer the message must name. launcher and process_identity are linked by the
# slot, which the watchdog links: only a check of direct links refuses them.
refused=(
  "http/route.h http"
  "pipe_probe/probe.h pipe_probe"
  "hub/procedures/owner_start.h hub/procedures"
  "launcher/core_child.h launcher"
  "process_identity/liveness.h process_identity"
)
for row in "${refused[@]}"; do
  read -r header layer <<<"$row"
  plant "$header"
  log=$work/$(echo "$header" | tr '/.' '__').log
  message="$target: includes \"$header\", but the layer watchdog does not link the layer $layer"
  if check "$log"; then
    echo "FAIL $header: accepted"
    failures=$((failures + 1))
  elif ! grep -qF "$message" "$log"; then
    echo "FAIL $header: refused without saying '$message' (see $log)"
    failures=$((failures + 1))
  else
    echo "ok   $header refused"
  fi
done

# A header of a layer the watchdog links directly.
plant "slot/core_slot.h"
log=$work/direct.log
if check "$log"; then
  echo "ok   slot/core_slot.h accepted"
else
  echo "FAIL slot/core_slot.h: refused (see $log)"
  failures=$((failures + 1))
fi

if ((failures > 0)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "layer check: every case as expected"
