#!/bin/bash
# Builds the Debian package twice from fresh clones of one commit, in folders
# of different names and depths, one after the other, with a different time
# zone and umask, and checks that the two .deb files are byte-identical.
# Where they differ, diffoscope (if installed) shows how.
#
# Usage: tools/repro-check.sh [COMMIT] [WORK_DIR]
#   COMMIT    what to build (default HEAD; uncommitted changes are not seen)
#   WORK_DIR  the clones and their packages (default build/repro)
# DEB_BUILD_OPTIONS as usual; nocheck unless it is set.
set -euo pipefail
cd "$(dirname "$0")/.."
commit=$(git rev-parse --verify "${1:-HEAD}^{commit}")
work=$(realpath -m "${2:-build/repro}")
export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS-"nocheck parallel=2"}
repo=$(pwd)

rm -rf "$work"
build() {  # $1: folder of the clone
  local tree=$1/corvane-keygen
  git clone --quiet --no-checkout "$repo" "$tree"
  git -C "$tree" checkout --quiet "$commit"
  echo "== building $commit in $tree"
  (cd "$tree" && bash tools/package.sh "$1/package" >"$1/build.log" 2>&1) || {
    tail -40 "$1/build.log"
    exit 1
  }
}
build "$work/first"
(
  export TZ=Pacific/Chatham
  umask 0002
  build "$work/second/in/a/deeper/folder"
)

first=$(echo "$work"/first/package/*.deb)
second=$(echo "$work"/second/in/a/deeper/folder/package/*.deb)
sha256sum "$first" "$second"
if cmp -s "$first" "$second"; then
  echo "reproducible: the two packages are byte-identical"
  exit 0
fi
echo "NOT reproducible: the two packages differ"
if command -v diffoscope >/dev/null; then
  diffoscope "$first" "$second" || true
else
  echo "(install diffoscope to see where)"
fi
exit 1
