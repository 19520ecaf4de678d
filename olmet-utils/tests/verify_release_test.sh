#!/bin/bash
# tools/verify-release.sh on a small fixture release (two made-up artefacts,
# signed with keys made here and thrown away): it accepts what its signers
# signed, and refuses, naming the file or signature, every change that a
# replaced download could make.
#
# Usage: verify_release_test.sh VERIFY_RELEASE_SH
set -uo pipefail
verify=$1
# ctest reports 77 as a skip: ssh-keygen comes with OpenSSH's client
# (install-deps.sh --test installs it).
if ! command -v ssh-keygen >/dev/null; then
  echo "SKIP: no ssh-keygen (openssh-client) to make the test's keys"
  exit 77
fi
namespace=corvane-keygen-release@olmet-utils.example
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

key() {  # NAME: a throwaway key pair, $work/NAME and $work/NAME.pub
  ssh-keygen -q -t ed25519 -N '' -C "$1" -f "$work/$1" || exit 1
}
key maintainer
key rebuilder
key stranger
{
  echo "# comments and blank lines are allowed"
  echo
  echo "maintainer@example.org $(cat "$work/maintainer.pub")"
  echo "rebuilder@example.org namespaces=\"$namespace\" $(cat "$work/rebuilder.pub")"
} >"$work/allowed_signers"

sign() {  # KEY DIR [SUFFIX]: signs DIR/SHA256SUMS into SHA256SUMS[.SUFFIX].sig
  local suffix=${3:+.$3}
  # Made beside a copy: ssh-keygen asks before it replaces a signature.
  rm -f "$work/sums" "$work/sums.sig"
  cp "$2/SHA256SUMS" "$work/sums"
  ssh-keygen -q -Y sign -f "$work/$1" -n "${namespace_override:-$namespace}" \
    "$work/sums" 2>/dev/null </dev/null || exit 1
  mv "$work/sums.sig" "$2/SHA256SUMS$suffix.sig"
}

# A fresh copy of the signed fixture for each case, which the case then
# changes.
fixture() {  # DIR
  mkdir -p "$1"
  printf 'an archive\0with a NUL\n' >"$1/corvane-keygen-1.0-linux-x86_64.tar.gz"
  printf 'a zip' >"$1/corvane-keygen-1.0-windows-x86_64.zip"
  (cd "$1" && sha256sum -- *.tar.gz *.zip >SHA256SUMS)
  sign maintainer "$1"
}

flip_byte() {  # FILE [OFFSET]: one bit of the byte at OFFSET (default: the middle)
  local offset=${2:-$(($(stat -c %s "$1") / 2))} byte
  byte=$(od -An -tu1 -j "$offset" -N1 "$1" | tr -d ' ')
  # shellcheck disable=SC2059
  printf "\\x$(printf %02x $((byte ^ 1)))" |
    dd of="$1" bs=1 seek="$offset" conv=notrunc status=none
}

failures=0
# NAME EXPECTED_STATUS EXPECTED_TEXT SETUP: runs the verifier on a fixture
# changed by SETUP (a function of DIR); with status 0 the text must be on
# standard output, otherwise on standard error.
check() {
  local name=$1 want_status=$2 want_text=$3 setup=$4
  local dir=$work/case-$((++case_number))
  fixture "$dir"
  "$setup" "$dir"
  local out err status=0
  out=$(bash "$verify" "$dir" "${signers:-$work/allowed_signers}" 2>"$work/err") || status=$?
  err=$(cat "$work/err")
  local seen=$out
  ((want_status == 0)) || seen=$err
  if [[ $want_status == 0 && $status != 0 || $want_status != 0 && $status == 0 ]]; then
    echo "FAIL: $name: exit status $status"
    echo "  stdout: $out"
    echo "  stderr: $err"
    failures=$((failures + 1))
  elif [[ $seen != *"$want_text"* ]]; then
    echo "FAIL: $name: no '$want_text' in:"
    echo "$seen" | sed 's/^/  /'
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}
case_number=0

untouched() { :; }
rebuilder_too() { sign rebuilder "$1" rebuilder; }
artefact_byte() { flip_byte "$1/corvane-keygen-1.0-windows-x86_64.zip" 4; }
# The attacker's way round a checked file: a new hash for a new archive, in
# sums that the maintainer never signed.
sums_for_new_archive() {
  echo evil >"$1/corvane-keygen-1.0-windows-x86_64.zip"
  (cd "$1" && sha256sum -- *.tar.gz *.zip >SHA256SUMS)
}
sums_byte() { flip_byte "$1/SHA256SUMS" 3; }
stranger_signs() { rm "$1/SHA256SUMS.sig"; sign stranger "$1"; }
stranger_beside() { sign stranger "$1" stranger; }
bad_rebuilder() { sign rebuilder "$1" rebuilder; flip_byte "$1/SHA256SUMS.rebuilder.sig"; }
unsigned() { rm "$1/SHA256SUMS.sig"; }
# The rebuilder's key is allowed for the release namespace only.
other_namespace() {
  rm "$1/SHA256SUMS.sig"
  namespace_override='file' sign rebuilder "$1"
}
unlisted_file() { echo extra >"$1/corvane-keygen-1.0-linux-aarch64.tar.gz"; }
only_sums() { rm "$1"/*.tar.gz "$1"/*.zip; }
one_downloaded() { rm "$1"/*.zip; }
path_in_sums() {
  echo "$(sha256sum <"$1/SHA256SUMS" | cut -c1-64)  ../outside" >>"$1/SHA256SUMS"
  rm "$1/SHA256SUMS.sig"
  sign maintainer "$1"
}

check "the signed release is accepted" 0 \
  "1 signer vouches for SHA256SUMS: maintainer@example.org; 2 files match it" untouched
check "a rebuilder's signature beside it is counted" 0 \
  "2 signers agree on SHA256SUMS: maintainer@example.org rebuilder@example.org" rebuilder_too
check "a file that was not downloaded is not missed" 0 "1 files match it" one_downloaded
check "one changed byte of an artefact" 1 \
  "corvane-keygen-1.0-windows-x86_64.zip: does not match SHA256SUMS" artefact_byte
check "new sums for a new archive" 1 "SHA256SUMS.sig: does not match SHA256SUMS" \
  sums_for_new_archive
check "one changed byte of SHA256SUMS" 1 "SHA256SUMS.sig: does not match SHA256SUMS" sums_byte
check "another signer's key" 1 "SHA256SUMS.sig: signed by no key of" stranger_signs
check "another signer's signature beside the maintainer's" 1 \
  "SHA256SUMS.stranger.sig: signed by no key of" stranger_beside
check "a rebuilder's broken signature beside a good one" 1 \
  "SHA256SUMS.rebuilder.sig: does not match SHA256SUMS" bad_rebuilder
check "a signature for another purpose (namespace)" 1 \
  "SHA256SUMS.sig: does not match SHA256SUMS" other_namespace
check "no signature" 1 "no signature beside" unsigned
check "a file that SHA256SUMS does not list" 1 \
  "corvane-keygen-1.0-linux-aarch64.tar.gz: not listed in SHA256SUMS" unlisted_file
check "no artefact at all" 1 "holds none of the files that SHA256SUMS lists" only_sums
check "a path in SHA256SUMS" 1 "'../outside' is not a file name of the release" path_in_sums
touch "$work/no_signers"
signers=$work/no_signers check "the repository's file before a maintainer adds a key" 1 \
  "SHA256SUMS.sig: signed by no key of" untouched

((failures == 0)) || exit 1
echo "all $case_number cases as expected"
