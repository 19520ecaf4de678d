#!/bin/bash
# Builds the release (tools/release.sh) twice from fresh clones of one commit,
# in folders of different names and depths, one after the other, with a
# different time zone and umask, and checks that the two SHA256SUMS files
# (which list every file of a release, the source archive and the .buildinfo
# files too) are the same. Where an artefact differs, it says which, and
# diffoscope (if installed) shows how.
#
# Usage: tools/repro-check.sh [COMMIT] [WORK_DIR]
#   COMMIT    what to build (default HEAD; uncommitted changes are not seen)
#   WORK_DIR  the clones and their releases (default build/repro)
set -euo pipefail
cd "$(dirname "$0")/.."
commit=$(git rev-parse --verify "${1:-HEAD}^{commit}")
work=$(realpath -m "${2:-build/repro}")
repo=$(pwd)

rm -rf "$work"
build() {  # $1: folder of the clone
  local tree=$1/corvane-keygen start=$SECONDS
  git clone --quiet --no-checkout "$repo" "$tree"
  git -C "$tree" checkout --quiet "$commit"
  echo "== building the release of $commit in $tree"
  (cd "$tree" && bash tools/release.sh "$1/dist" >"$1/release.log" 2>&1) || {
    tail -40 "$1/release.log"
    exit 1
  }
  echo "built in $((SECONDS - start)) s"
}
first=$work/first
second=$work/second/in/a/deeper/folder
build "$first"
(
  export TZ=Pacific/Chatham
  umask 0002
  build "$second"
)

for dist in "$first/dist" "$second/dist"; do
  echo "$dist/SHA256SUMS:"
  cat "$dist/SHA256SUMS"
done
if cmp -s "$first/dist/SHA256SUMS" "$second/dist/SHA256SUMS"; then
  echo "reproducible: the two releases are byte-identical"
  exit 0
fi
echo "NOT reproducible:"
status=0
for artefact in $(cut -d' ' -f3- "$first/dist/SHA256SUMS" "$second/dist/SHA256SUMS" | sort -u); do
  if cmp -s "$first/dist/$artefact" "$second/dist/$artefact"; then
    continue
  fi
  echo "== $artefact differs"
  if [[ ! -f $first/dist/$artefact || ! -f $second/dist/$artefact ]]; then
    echo "(only one of the releases has it)"
  elif command -v diffoscope >/dev/null; then
    diffoscope "$first/dist/$artefact" "$second/dist/$artefact" || true
  else
    echo "(install diffoscope to see where)"
  fi
  status=1
done
exit "$status"
