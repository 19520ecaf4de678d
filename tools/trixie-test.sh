#!/bin/bash
# Debian 13 (trixie) on x86-64, as root: installs the package built on this
# Debian 12 machine (build/package) with apt in a Debian 13 root
# (tools/trixie-root.sh), and runs the installed program's black-box suites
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

source tools/trixie-root.sh
start=$SECONDS
trixie_root
echo "Debian 13 root: $trixie_root ($((SECONDS - start)) s)"

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/test -j2

# Each ctest run installs the package afresh, with apt as a user does, in its
# own throw-away copy of the root: apt checks its dependencies and
# recommendations against Debian 13's packages.
install_then=(bash -c '
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$0" >/dev/null
  exec "$@"' "$package")
jobs=2
ctest_runner=(in_trixie_root "$root_dir" "${install_then[@]}")
source tools/ctest-counts.sh

echo "== the package installed on Debian 13"
# What apt makes of it there (nothing but the package itself to fetch), and
# the known answer of the installed program.
if in_trixie_root "$root_dir" bash -c '
     set -eo pipefail
     DEBIAN_FRONTEND=noninteractive apt-get install -y "$0" | grep -E "^(Inst|The following|  |[0-9]+ upgraded)"
     dpkg-query -W -f="\${Package} \${Version}\n" base-files libc6 libdw1t64 corvane-keygen
     corvane-keygen --network mainnet \
       --secret 0C28FCA386C7A227600B2FE50B7CAE11EC86D3BF1FBE471BE89827E19D72AA1D' "$package"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

echo "== the installed program's black-box suites"
# ctest starts them in the source root, to which the package's program names
# its sources relative, as on Debian 12.
start=$SECONDS
OLMET_TEST_KEYGEN=/usr/bin/corvane-keygen OLMET_TEST_TRACE_SOURCE_ROOT=. \
  run_ctest --test-dir build/test -L blackbox || true
echo "black-box suites on Debian 13: $((SECONDS - start)) s"

summary_line
((failed == 0))
