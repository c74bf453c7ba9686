#!/usr/bin/env bash
# Signs Windows executables with Authenticode (osslsigncode, Debian's package) and verifies each
# signature. A release signs velaxis-helper.exe and velaxis-ctl.exe before packaging them, then
# the setup program (whose uninstaller the setup script signs while it is built); README.md shows
# the order.
#
#   scripts/sign.sh [--ca CA.pem] FILE...
#
# The key comes from the environment, so that it never shows in a process list:
#   VELAXIS_SIGN_PKCS12=file.p12 and VELAXIS_SIGN_PASSWORD_FILE=file   a PKCS#12 bundle, or
#   VELAXIS_SIGN_CERT=cert.pem and VELAXIS_SIGN_KEY=key.pem              PEM certificate chain and key
#   VELAXIS_SIGN_TIMESTAMP=URL   an RFC 3161 time-stamping service (a release needs one, so that the
#                                signature outlives the certificate; the tests run without network)
# --ca (or VELAXIS_SIGN_CA) names the root to verify against (default: the system's trust store).
# Exit codes: 0 every file signed and verified, 1 signing or verifying failed, 2 usage.
set -euo pipefail

ca=()
[[ -n ${VELAXIS_SIGN_CA:-} ]] && ca=(-CAfile "$VELAXIS_SIGN_CA")
if [[ ${1:-} == --ca ]]; then
  [[ $# -ge 2 ]] || { echo "usage: $0 [--ca CA.pem] FILE..." >&2; exit 2; }
  ca=(-CAfile "$2")
  shift 2
fi
(($# > 0)) || { echo "usage: $0 [--ca CA.pem] FILE..." >&2; exit 2; }

credentials=()
if [[ -n ${VELAXIS_SIGN_PKCS12:-} ]]; then
  credentials=(-pkcs12 "$VELAXIS_SIGN_PKCS12")
  [[ -n ${VELAXIS_SIGN_PASSWORD_FILE:-} ]] && credentials+=(-readpass "$VELAXIS_SIGN_PASSWORD_FILE")
elif [[ -n ${VELAXIS_SIGN_CERT:-} && -n ${VELAXIS_SIGN_KEY:-} ]]; then
  credentials=(-certs "$VELAXIS_SIGN_CERT" -key "$VELAXIS_SIGN_KEY")
else
  echo "sign: no key: set VELAXIS_SIGN_PKCS12 (and VELAXIS_SIGN_PASSWORD_FILE) or VELAXIS_SIGN_CERT and VELAXIS_SIGN_KEY" >&2
  exit 2
fi
timestamp=()
[[ -n ${VELAXIS_SIGN_TIMESTAMP:-} ]] && timestamp=(-ts "$VELAXIS_SIGN_TIMESTAMP")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for file in "$@"; do
  # osslsigncode writes a new file; the original is replaced only once its copy verifies.
  signed=$scratch/$(basename "$file")
  # SHA-256 digests; the description and URL show in Windows' signature dialogs.
  if ! osslsigncode sign "${credentials[@]}" "${timestamp[@]}" -h sha256 \
      -n "Velaxis helper service" -i "https://velaxis.invalid/" -in "$file" -out "$signed" >/dev/null; then
    echo "sign: signing $file failed" >&2
    exit 1
  fi
  if ! osslsigncode verify "${ca[@]}" -in "$signed" >/dev/null; then
    echo "sign: the signature of $file does not verify" >&2
    exit 1
  fi
  cat "$signed" >"$file"
  rm -f "$signed"
  echo "signed $file"
done
