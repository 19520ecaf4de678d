#!/bin/bash
# Builds the Debian package from a copy of this tree, changes included, in
# OUT_DIR (default build/package): dpkg-buildpackage leaves the .deb beside the
# tree it builds, and this keeps it out of the checkout's parent folder.
#
# Usage: tools/package.sh [OUT_DIR] [ARCH]
#   ARCH  the machine's own architecture (default), or arm64: cross-built in
#         the arm64 build root of tools/build-root.sh, which has arm64 as a
#         foreign architecture where this machine need not
# DEB_BUILD_OPTIONS as usual: nocheck skips the tests, parallel=N sets the jobs.
# Every time stamp in the package is the commit's (SOURCE_DATE_EPOCH, unless
# the caller sets it), as in tools/release.sh: one commit gives one .deb,
# whichever of the two builds it. dpkg-buildpackage would otherwise take the
# date of debian/changelog's last entry.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD)
fi
export SOURCE_DATE_EPOCH
out=$(realpath -m "${1:-build/package}")
arch=${2:-$(dpkg --print-architecture)}
tree="$out/corvane-keygen"
rm -rf "$out"
mkdir -p "$tree"
# What git tracks or would track, as it stands in the work tree; nothing built.
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do
    [[ -e $file || -L $file ]] && printf '%s\0' "$file"
  done |
  xargs -0 cp -P --parents -t "$tree"

profiles=()
if [[ " ${DEB_BUILD_OPTIONS:-} " == *" nocheck "* ]]; then
  profiles=(--build-profiles=nocheck)
fi
if [[ $arch == "$(dpkg --print-architecture)" ]]; then
  (cd "$tree" && dpkg-buildpackage -us -uc -b "${profiles[@]}")
elif [[ $arch == arm64 ]]; then
  source tools/build-root.sh
  build_root arm64
  # The whole output folder: the .deb lands beside the tree.
  in_build_root arm64 "$out" bash -c 'cd corvane-keygen && exec "$@"' bash \
    dpkg-buildpackage -us -uc -b -aarm64 "${profiles[@]}"
else
  echo "package.sh: no way to build for '$arch'" >&2
  exit 2
fi
ls "$out"/*.deb
