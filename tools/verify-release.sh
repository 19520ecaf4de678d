#!/bin/bash
# Checks a downloaded release: every OpenSSH signature beside SHA256SUMS
# (SHA256SUMS.sig, the maintainers', and SHA256SUMS.NAME.sig, those of
# independent rebuilders) against an allowed-signers file, then every file
# of the folder against SHA256SUMS. Names each signer who vouches for the
# sums and prints how many agree; any signature that does not verify, any
# file whose hash differs and any file that SHA256SUMS does not list makes
# it fail, with the name of that file or signature.
#
# Usage: tools/verify-release.sh DIR ALLOWED_SIGNERS
#   DIR              the release's files as downloaded: SHA256SUMS, its
#                    signatures and any of the artefacts, nothing else
#   ALLOWED_SIGNERS  whose keys to trust, in ssh-keygen's allowed-signers
#                    format (the repository's packaging/allowed_signers
#                    holds the maintainers')
#
# Written for the bash of every Linux and of macOS (3.2), with ssh-keygen
# (one that has -Y find-principals) and sha256sum or shasum.
set -u
namespace=corvane-keygen-release@olmet-utils.example

fail() {
  echo "verify-release.sh: $*" >&2
  exit 1
}
if [ $# -ne 2 ]; then
  echo "usage: verify-release.sh DIR ALLOWED_SIGNERS" >&2
  exit 2
fi
dir=$1
signers=$2
[ -d "$dir" ] || fail "$dir: no such folder"
[ -f "$dir/SHA256SUMS" ] || fail "$dir/SHA256SUMS: missing"
[ -f "$signers" ] || fail "$signers: no such file"
command -v ssh-keygen >/dev/null 2>&1 || fail "ssh-keygen not found (OpenSSH's client)"
if command -v sha256sum >/dev/null 2>&1; then
  sha256() { sha256sum -- "$1"; }
elif command -v shasum >/dev/null 2>&1; then
  sha256() { shasum -a 256 -- "$1"; }
else
  fail "neither sha256sum nor shasum found"
fi

# The signatures first: the sums are worth what their signers are.
count=0
names=''
for signature in "$dir"/SHA256SUMS.sig "$dir"/SHA256SUMS.*.sig; do
  [ -f "$signature" ] || continue
  file=${signature##*/}
  # The key in the signature names its principals; a signature by a key
  # the file does not hold has none.
  principals=$(ssh-keygen -Y find-principals -s "$signature" -f "$signers" 2>/dev/null) ||
    fail "$file: signed by no key of $signers"
  verified=''
  for principal in $principals; do
    if ssh-keygen -Y verify -f "$signers" -I "$principal" -n "$namespace" \
         -s "$signature" <"$dir/SHA256SUMS" >/dev/null 2>&1; then
      verified=$principal
      break
    fi
  done
  [ -n "$verified" ] || fail "$file: does not match SHA256SUMS (it was changed, or the signature)"
  echo "$file: good signature by $verified"
  case " $names " in
    *" $verified "*) ;;
    *)
      names="$names $verified"
      count=$((count + 1))
      ;;
  esac
done
[ "$count" -gt 0 ] || fail "no signature beside $dir/SHA256SUMS (SHA256SUMS.sig)"

# Then the files: each line as sha256sum writes it, a file of this folder
# by name alone (no path, which could reach outside it).
listed=' '
lines=0
while IFS= read -r line || [ -n "$line" ]; do
  lines=$((lines + 1))
  hash=${line%%  *}
  name=${line#*  }
  case $hash in
    *[!0-9a-f]*) fail "SHA256SUMS line $lines: not a SHA-256 line" ;;
  esac
  if [ ${#hash} -ne 64 ] || [ "$hash  $name" != "$line" ]; then
    fail "SHA256SUMS line $lines: not a SHA-256 line"
  fi
  case $name in
    '' | */* | .* | *' '*) fail "SHA256SUMS line $lines: '$name' is not a file name of the release" ;;
  esac
  listed="$listed$name "
done <"$dir/SHA256SUMS"
[ "$lines" -gt 0 ] || fail "SHA256SUMS lists no file"

checked=0
for path in "$dir"/* "$dir"/.[!.]*; do
  [ -e "$path" ] || continue
  file=${path##*/}
  case $file in
    SHA256SUMS | SHA256SUMS.sig | SHA256SUMS.*.sig) continue ;;
  esac
  case $listed in
    *" $file "*) ;;
    *) fail "$file: not listed in SHA256SUMS" ;;
  esac
  [ -f "$path" ] || fail "$file: not a regular file"
  expected=$(grep -F "  $file" "$dir/SHA256SUMS" | while IFS= read -r line; do
               [ "${line#*  }" = "$file" ] && echo "${line%%  *}"
             done)
  actual=$(sha256 "$path") || fail "$file: cannot be read"
  actual=${actual%% *}
  [ "$actual" = "$expected" ] || fail "$file: does not match SHA256SUMS"
  echo "$file: OK"
  checked=$((checked + 1))
done
[ "$checked" -gt 0 ] || fail "$dir holds none of the files that SHA256SUMS lists"

if [ "$count" -eq 1 ]; then
  echo "1 signer vouches for SHA256SUMS:$names; $checked files match it"
else
  echo "$count signers agree on SHA256SUMS:$names; $checked files match it"
fi
