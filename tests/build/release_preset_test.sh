#!/usr/bin/env bash
# The release preset must not configure without the real core's digest: not without one, not with
# an empty one, not with the digest of the test core, not with a test flavour setting; any other
# digest configures.
#   release_preset_test.sh SOURCE_DIR WORK_DIR
set -uo pipefail
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$src" || exit 1
failures=0

# expect_refusal NAME MESSAGE [CMAKE ARGS...]: the configure fails and says MESSAGE.
expect_refusal() {
  local name=$1 message=$2
  shift 2
  local log=$work/$name.log
  if cmake --preset release -B "$work/release" "$@" >"$log" 2>&1; then
    echo "FAIL $name: configured"
    failures=$((failures + 1))
  elif ! tr -s ' \n' ' ' <"$log" | grep -qF "$message"; then
    echo "FAIL $name: refused without saying \"$message\" (see $log)"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

expect_refusal no-digest "A release build needs the real core's digest"
expect_refusal empty-digest "A release build needs the real core's digest" -DVELAXIS_CORE_SHA256=

# The test core as the test flavour builds it, in a tree of this test's own.
if ! { cmake --preset windows -B "$work/windows" && cmake --build "$work/windows" --target velaxis-test-core; } >"$work/windows.log" 2>&1; then
  echo "FAIL could not build the test flavour's core (see $work/windows.log)"
  exit 1
fi
test_core_digest=$(sha256sum "$work/windows/bin/velaxis-test-core.exe" | cut -d' ' -f1)
expect_refusal test-core-digest "VELAXIS_CORE_SHA256 is the digest of the test core" "-DVELAXIS_CORE_SHA256=$test_core_digest"

other=$(printf 'not the test core' | sha256sum | cut -d' ' -f1)
if cmake --preset release -B "$work/release" "-DVELAXIS_CORE_SHA256=$other" >"$work/other-digest.log" 2>&1; then
  echo "ok   other-digest"
else
  echo "FAIL other-digest: refused (see $work/other-digest.log)"
  failures=$((failures + 1))
fi

# expect_target_refusal NAME TREE TARGET MESSAGE: building TARGET fails and prints MESSAGE whole
# (a shell that saw the sentence unquoted prints its own syntax error instead).
expect_target_refusal() {
  local name=$1 tree=$2 target=$3 message=$4
  local log=$work/$name.log
  if cmake --build "$tree" --target "$target" >"$log" 2>&1; then
    echo "FAIL $name: $target built"
    failures=$((failures + 1))
  elif ! grep -qF "$message" "$log" || grep -q 'Syntax error\|not found' "$log"; then
    echo "FAIL $name: $target refused without saying \"$message\" (see $log)"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}
expect_target_refusal installer-in-test-flavour "$work/windows" installer \
  "Refusing to package this build: only a release build (the release preset with the real core's digest) can be packaged. For tests, build installer-demo."
expect_target_refusal demo-in-release "$work/release" installer-demo \
  "installer-demo packages the test flavour (it runs only the test core). This release build packages with the target installer."

# A test flavour setting, even with a digest of its own (after other-digest: a refused configure
# leaves the setting in the tree's cache).
expect_refusal anonymous-folders "VELAXIS_TRUST_ANONYMOUS_FOLDERS is a setting of the test flavour" \
  "-DVELAXIS_CORE_SHA256=$other" -DVELAXIS_TRUST_ANONYMOUS_FOLDERS=ON
expect_refusal unreported-peer "VELAXIS_TRUST_UNREPORTED_PEER is a setting of the test flavour" \
  "-DVELAXIS_CORE_SHA256=$other" -DVELAXIS_TRUST_ANONYMOUS_FOLDERS=OFF -DVELAXIS_TRUST_UNREPORTED_PEER=ON
expect_refusal watchdog-test-periods "VELAXIS_WATCHDOG_TEST_PERIODS is a setting of the test flavour" \
  "-DVELAXIS_CORE_SHA256=$other" -DVELAXIS_TRUST_ANONYMOUS_FOLDERS=OFF -DVELAXIS_TRUST_UNREPORTED_PEER=OFF \
  -DVELAXIS_WATCHDOG_TEST_PERIODS=ON

((failures == 0)) && rm -rf "$work"
exit $((failures == 0 ? 0 : 1))
