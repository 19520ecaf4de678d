#!/bin/bash
# Builds the release of the commit checked out, as root on Debian 12 x86-64:
# the amd64 and arm64 Debian packages and the Windows x86-64 zip, in DIST_DIR
# (default dist/), with a SHA256SUMS file for them (`sha256sum -c` reads it).
# Each artefact is the same, byte for byte, wherever and whenever the commit
# is built (tools/repro-check.sh builds it twice and compares), so anyone can
# check one by building it again. The work tree must be clean: what is
# released is a commit, not the edits beside it.
#
# Usage: tools/release.sh [DIST_DIR]
#
# The arm64 package is built in the build root of tools/arm64-root.sh, the
# .exe against the libraries that tools/windows-test.sh builds, both kept
# outside the repository (OLMET_ARM64_CACHE, OLMET_WINDOWS_CACHE).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -n $(git status --porcelain --untracked-files=normal) ]]; then
  echo "release.sh: the work tree has changes; commit or remove them first:" >&2
  git status --short >&2
  exit 1
fi
commit=$(git rev-parse HEAD)
# Every time stamp in the artefacts is the commit's.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD)
export SOURCE_DATE_EPOCH
version=$(sed -n 's/^project(olmet_utils VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
dist=$(realpath -m "${1:-dist}")
work=$PWD/build/release
# The tests run in tools/test.sh, on the same commit; a release build makes
# the artefacts alone (and a package's bytes do not depend on it).
export DEB_BUILD_OPTIONS="nocheck terse parallel=2"
bash tools/install-deps.sh --package --release
echo "release $version of $commit (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH)"
rm -rf "$dist" "$work"
mkdir -p "$dist" "$work"

step() {  # NAME COMMAND...: quiet unless it fails, and timed
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  if ! "$@" >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log"
    echo "release.sh: $name failed (whole log: $work/$name.log)" >&2
    exit 1
  fi
  echo "$name: $((SECONDS - start)) s"
}

step amd64 bash tools/package.sh "$work/amd64"
step arm64 bash tools/package.sh "$work/arm64" arm64
cp "$work"/amd64/*.deb "$work"/arm64/*.deb "$dist/"

# The .exe, from the commit's files alone, in a folder that the debug
# information names "."; the libraries' own paths in it are those of the
# Windows cache, the same on every machine that keeps it in its default place.
windows_release() {
  local deps src=$work/windows/src
  deps=$(bash tools/windows-test.sh --libraries | tail -n 1)
  mkdir -p "$src"
  git archive --format=tar HEAD | tar -x -C "$src"
  # The build's own flags, the configuration the tests use, plus the path map
  # (the preset "release"). The linker takes the PE time stamp from
  # SOURCE_DATE_EPOCH.
  (cd "$src" && OLMET_WINDOWS_DEPS=$deps cmake --preset release &&
     cmake --build --preset release -j2)

  local name=corvane-keygen-$version-windows-x86_64
  local stage=$work/windows/zip/$name
  mkdir -p "$stage"
  cp "$src/build/release/olmet-utils/src/bin/corvane-keygen/corvane-keygen.exe" "$stage/"
  # Text files as Windows' own editors show them.
  sed 's/$/\r/' LICENSE >"$stage/LICENSE.txt"
  sed "s/@VERSION@/$version/g; s/\$/\r/" packaging/windows/README.txt >"$stage/README.txt"
  # Nothing of this machine in the zip: the commit's time, fixed modes, the
  # entries in one order, no extra attributes (owners, Unix times).
  find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  chmod 0644 "$stage"/*
  chmod 0755 "$stage"
  (cd "$work/windows/zip" && find "$name" -type f | LC_ALL=C sort |
     TZ=UTC zip -X -D -q -9 "$dist/$name.zip" -@)
}
step windows windows_release

(cd "$dist" && sha256sum -- *.deb *.zip >SHA256SUMS && sha256sum --quiet -c SHA256SUMS)
echo "== $dist/SHA256SUMS"
cat "$dist/SHA256SUMS"
