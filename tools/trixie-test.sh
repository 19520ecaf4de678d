#!/bin/bash
# Debian 13 (trixie) on x86-64, as root: installs the package built on this
# Debian 12 machine (build/package) with apt in a Debian 13 root
# (tools/build-root.sh), and runs the installed program's black-box suites
# there, every one by its label, with the test programs of build/test.
# Ends with "N passed, M failed".
#
# Usage: tools/trixie-test.sh [PACKAGE]   (default build/package/corvane-keygen_*_amd64.deb)
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$PWD
package=${1:-}
if [[ -z $package ]]; then
  package=$(ls build/package/corvane-keygen_*_amd64.deb 2>/dev/null | tail -n1 || true)
fi
if [[ ! -f $package ]]; then
  echo "trixie-test: no package; build one first:" \
    'DEB_BUILD_OPTIONS="nocheck parallel=2" bash tools/package.sh build/package' >&2
  exit 2
fi
package=$(realpath "$package")
case $package in
  "$root_dir"/*) ;;
  *)
    echo "trixie-test: the package must be under $root_dir, which the root sees" >&2
    exit 2
    ;;
esac

source tools/build-root.sh
start=$SECONDS
build_root trixie
echo "Debian 13 root: ${build_roots[trixie]} ($((SECONDS - start)) s)"

cmake --preset default >/dev/null
cmake --build --preset default -j2

# Each ctest run installs the package afresh, with apt as a user does, in its
# own throw-away copy of the root: apt checks its dependencies and
# recommendations against Debian 13's packages.
install_then=(bash -c '
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$0" >/dev/null
  exec "$@"' "$package")
jobs=2
ctest_runner=(in_build_root trixie "$root_dir" "${install_then[@]}")
source tools/ctest-counts.sh

echo "== the package installed on Debian 13"
# What apt makes of it there (nothing but the package itself to fetch), and
# the known answer of the installed program: its bytes on both streams and
# its status, against the table of the black-box tests.
answer=build/trixie-known-answer
rm -rf "$answer"
mkdir -p "$answer"
read -r network secret expected < <(python3 -c '
import json, sys
key = json.load(open(sys.argv[1]))["keys"][0]
line = json.dumps({k: key[k] for k in ("address", "network", "secret_hex", "wif")},
                  separators=(",", ":"))
print(key["network_arg"], key["secret_arg"], line)' olmet-utils/tests/known_keys.json)
if in_build_root trixie "$root_dir" bash -c '
     set -eo pipefail
     DEBIAN_FRONTEND=noninteractive apt-get install -y "$0" | grep -E "^(Inst|The following|  |[0-9]+ upgraded)"
     dpkg-query -W -f="\${Package} \${Version}\n" base-files libc6 corvane-keygen
     status=0
     corvane-keygen --network "$3" --json --secret "$1" >"$2/stdout" 2>"$2/stderr" || status=$?
     echo "$status" >"$2/status"' "$package" "$secret" "$answer" "$network" &&
   [[ $(cat "$answer/status") == 0 && ! -s $answer/stderr ]] &&
   cmp "$answer/stdout" <(printf '%s\n' "$expected"); then
  record_check "Debian 13: the installed program's known answer" 0
else
  echo "the installed program's known answer on Debian 13 differs:" >&2
  cat "$answer"/* >&2 || true
  record_check "Debian 13: the installed program's known answer" 1 \
    "not the bytes of olmet-utils/tests/known_keys.json"
fi

echo "== the installed program's black-box suites"
# ctest starts them in the source root, to which the package's program names
# its sources relative, as on Debian 12.
start=$SECONDS
run_ctest --preset installed || true
echo "black-box suites on Debian 13: $((SECONDS - start)) s"

summary_line
((failed == 0))
