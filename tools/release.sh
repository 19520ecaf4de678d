#!/bin/bash
# Builds the release of the commit checked out, as root on Debian 12 x86-64:
# the amd64 and arm64 Debian packages, the Windows x86-64 zip and the fully
# static programs for any Linux on x86-64 and arm64 (.tar.gz, each with a
# .buildinfo naming the package versions it was built with), in DIST_DIR
# (default dist/), with a SHA256SUMS file for them (`sha256sum -c` reads it).
# Each artefact is the same, byte for byte, wherever and whenever the commit
# is built (tools/repro-check.sh builds it twice and compares), so anyone can
# check one by building it again. The work tree must be clean: what is
# released is a commit, not the edits beside it.
#
# Usage: tools/release.sh [DIST_DIR]
#
# The arm64 package and static program are built in the arm64 build root of
# tools/build-root.sh, the x86-64 static program in its static one, the .exe against the libraries that
# tools/windows-test.sh builds, all kept outside the repository
# (OLMET_ARM64_CACHE, OLMET_STATIC_CACHE, OLMET_WINDOWS_CACHE).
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
  # (the preset "windows-release"). The linker takes the PE time stamp from
  # SOURCE_DATE_EPOCH.
  (cd "$src" && OLMET_WINDOWS_DEPS=$deps cmake --preset windows-release &&
     cmake --build --preset windows-release -j2)

  local name=corvane-keygen-$version-windows-x86_64
  local stage=$work/windows/zip/$name
  mkdir -p "$stage"
  cp "$src/build/windows-release/olmet-utils/src/bin/corvane-keygen/corvane-keygen.exe" "$stage/"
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

# The fully static program of each architecture, for any Linux, with its
# manual page, completions, licence and README, as a .tar.gz; built from the
# commit's files alone in a root pinned by package versions (the program
# carries their C library), whose versions go beside SHA256SUMS as the
# archive's .buildinfo.
static_release() {  # ARCH (x86_64 or aarch64)
  local arch=$1 src=$work/static-$1/src root preset
  mkdir -p "$src"
  git archive --format=tar HEAD | tar -x -C "$src"
  source tools/build-root.sh
  if [[ $arch == x86_64 ]]; then
    build_root static
    root=${build_roots[static]} preset=static
    in_build_root static "$src" bash -c "cmake --preset $preset &&
      cmake --build --preset $preset -j2 --target corvane_keygen_man"
  else
    build_root arm64
    root=${build_roots[arm64]} preset=static-arm64
    in_build_root arm64 "$src" bash -c "cmake --preset $preset &&
      cmake --build --preset $preset -j2 --target corvane_keygen_man"
  fi

  local name=corvane-keygen-$version-linux-$arch
  local stage=$work/static-$arch/tar/$name
  local built=$src/build/$preset/olmet-utils/src/bin/corvane-keygen
  local keygen=olmet-utils/src/bin/corvane-keygen
  mkdir -p "$stage/completion"
  cp "$built/corvane-keygen" "$built/corvane-keygen.1" LICENSE "$stage/"
  cp "$keygen/completion/corvane-keygen.bash" "$keygen/completion/_corvane-keygen" \
     "$keygen/completion/corvane-keygen.fish" "$stage/completion/"
  sed "s/@VERSION@/$version/g; s/@ARCH@/$arch/g" packaging/linux/README >"$stage/README"
  # Nothing of this machine in the archive: the commit's time, fixed modes
  # and owners, the names in one order, gzip without a name or time.
  find "$stage" -type d -exec chmod 0755 {} +
  find "$stage" -type f -exec chmod 0644 {} +
  chmod 0755 "$stage/corvane-keygen"
  (cd "$work/static-$arch/tar" &&
     tar --sort=name --format=gnu --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
       --numeric-owner -cf - "$name" | gzip -9 -n >"$dist/$name.tar.gz")

  # What gives these bytes: the commit, and every package of the root.
  {
    echo "Archive: $name.tar.gz"
    echo "Commit: $commit"
    echo "Source-Date-Epoch: $SOURCE_DATE_EPOCH"
    echo "Build-Root: Debian 12 (bookworm), mmdebstrap --variant=buildd, ${root##*/}"
    echo "Build-Command: cmake --preset $preset && cmake --build --preset $preset --target corvane_keygen_man"
    echo "Installed-Build-Depends:"
    sed 's/^\([^ ]*\) \(.*\)$/ \1 (= \2)/' "$root/.versions"
  } >"$dist/$name.buildinfo"
}
step static-x86_64 static_release x86_64
step static-aarch64 static_release aarch64

(cd "$dist" && sha256sum -- *.deb *.zip *.tar.gz >SHA256SUMS && sha256sum --quiet -c SHA256SUMS)
echo "== $dist/SHA256SUMS"
cat "$dist/SHA256SUMS"
