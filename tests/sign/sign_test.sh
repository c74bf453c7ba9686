#!/usr/bin/env bash
# scripts/sign.sh with a throwaway certificate: the signed setup program and tool verify against
# that certificate's root, and a copy changed after signing does not.
#   sign_test.sh REPO BIN_DIR VERSION FILE...  (the files are copied; the build's own stay unsigned)
# It also builds the uninstaller and a setup program from BIN_DIR with signing on: makensis signs
# each as it writes it, through the same script.
set -uo pipefail

repo=$1
bin_dir=$2
version=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# A root and a code-signing certificate it issued, made for this run only.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Velaxis throwaway test root" \
  -keyout "$work/ca.key" -out "$work/ca.pem" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -subj "/CN=Velaxis throwaway test signer" \
  -keyout "$work/signer.key" -out "$work/signer.csr" >/dev/null 2>&1
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"$work/ext"
openssl x509 -req -in "$work/signer.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
  -extfile "$work/ext" -out "$work/signer.pem" >/dev/null 2>&1
check "throwaway certificate made" test -s "$work/signer.pem"

for file in "$@"; do
  name=$(basename "$file")
  copy=$work/$name
  cp "$file" "$copy"
  VELAXIS_SIGN_CERT=$work/signer.pem VELAXIS_SIGN_KEY=$work/signer.key \
    bash "$repo/scripts/sign.sh" --ca "$work/ca.pem" "$copy" >/dev/null
  rc=$?
  check "$name: sign.sh exits 0 (got $rc)" test "$rc" = 0
  verified=$(osslsigncode verify -CAfile "$work/ca.pem" -in "$copy" 2>&1)
  rc=$?
  check "$name: the signature verifies against the root" test "$rc" = 0
  check "$name: signed by the throwaway signer" grep -q "Velaxis throwaway test signer" <<<"$verified"
  # One byte changed well inside the image: the digest no longer matches.
  printf '\xff' | dd of="$copy" bs=1 seek=4096 conv=notrunc status=none
  osslsigncode verify -CAfile "$work/ca.pem" -in "$copy" >/dev/null 2>&1
  rc=$?
  check "$name: a changed copy does not verify" test "$rc" != 0
done

export VELAXIS_SIGN_CERT=$work/signer.pem VELAXIS_SIGN_KEY=$work/signer.key VELAXIS_SIGN_CA=$work/ca.pem
mkdir -p "$work/stage"
cp "$bin_dir/velaxis-helper.exe" "$bin_dir/velaxis-ctl.exe" "$work/stage/"
makensis -V2 -DVERSION="$version" -DPRODUCT="Velaxis Helper Service (demo)" -DOUT_FILE="$work/stage/uninstall.exe" \
  -DSIGN_SCRIPT="$repo/scripts/sign.sh" "$repo/installer/uninstall.nsi" >"$work/makensis.log" 2>&1 &&
  makensis -V2 -DVERSION="$version" -DBIN_DIR="$work/stage" -DOUT_FILE="$work/setup.exe" -DDEMO \
    -DSIGN_SCRIPT="$repo/scripts/sign.sh" "$repo/installer/velaxis-helper.nsi" >>"$work/makensis.log" 2>&1
rc=$?
check "makensis with signing exits 0 (got $rc)" test "$rc" = 0
check "makensis signed the uninstaller and the setup program" test "$(grep -c '^signed ' "$work/makensis.log")" = 2
osslsigncode verify -CAfile "$work/ca.pem" -in "$work/setup.exe" >/dev/null 2>&1
rc=$?
check "the signed setup program verifies" test "$rc" = 0
osslsigncode verify -CAfile "$work/ca.pem" -in "$work/stage/uninstall.exe" >/dev/null 2>&1
rc=$?
check "the signed uninstaller verifies" test "$rc" = 0
unset VELAXIS_SIGN_CERT VELAXIS_SIGN_KEY VELAXIS_SIGN_CA

# Without a key the script refuses before touching anything.
cp "$1" "$work/unsigned.exe"
env -u VELAXIS_SIGN_CERT -u VELAXIS_SIGN_KEY -u VELAXIS_SIGN_PKCS12 bash "$repo/scripts/sign.sh" "$work/unsigned.exe" 2>/dev/null
rc=$?
check "no key: exit 2 (got $rc)" test "$rc" = 2
check "no key: the file is unchanged" cmp -s "$1" "$work/unsigned.exe"

echo "$failures failed"
((failures == 0))
