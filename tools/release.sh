#!/bin/bash
# Builds the release of the commit checked out, as root on Debian 12 x86-64:
# the amd64 and arm64 Debian packages, the Windows x86-64 zip, the fully
# static programs for any Linux on each architecture of the table below
# (.tar.gz, each with a .buildinfo naming the package versions it was built
# with, and the C library it carries) and the source
# archive of the commit, in DIST_DIR (default dist/), with a SHA256SUMS file
# for every one of them (`sha256sum -c` reads it). Each binary artefact
# carries the notices of exactly what its program links (tools/notices.py
# reads that from the linker), and the archives carry NEWS.md.
# With OLMET_RELEASE_KEY naming an OpenSSH private key (or its .pub file,
# for a key held by ssh-agent), SHA256SUMS is also signed, as
# SHA256SUMS.sig, which tools/verify-release.sh checks.
# Each artefact is the same, byte for byte, wherever and whenever the commit
# is built (tools/repro-check.sh builds it twice and compares), so anyone can
# check one by building it again. The work tree must be clean: what is
# released is a commit, not the edits beside it.
#
# Usage: [OLMET_RELEASE_KEY=KEY] tools/release.sh [DIST_DIR]
#
# The arm64 package is built in the arm64 build root of tools/build-root.sh,
# each static program in the root its row names, the .exe against the
# libraries that tools/windows-test.sh builds, all kept outside the
# repository (OLMET_<ROOT>_CACHE, OLMET_WINDOWS_CACHE).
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
# A folder of its own: build/release is the make-key preset's build.
work=$PWD/build/make-release
# What a signature is for, so that no signature made with the key for
# anything else can pass for one over a release (tools/verify-release.sh
# checks the same).
namespace=corvane-keygen-release@olmet-utils.example
if [[ -n ${OLMET_RELEASE_KEY:-} && ! -r $OLMET_RELEASE_KEY ]]; then
  echo "release.sh: OLMET_RELEASE_KEY: cannot read '$OLMET_RELEASE_KEY'" >&2
  exit 1
fi
# The release notes are written for this version before it is released: a
# build without tests (below) runs no test that would say so.
news=$(sed -n 's/^## \([^ ]*\).*/\1/p' NEWS.md | head -n 1)
if [[ $news != "$version" ]]; then
  echo "release.sh: NEWS.md's newest section is '${news:-none}', the project is at $version" >&2
  exit 1
fi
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

# A package's notices are its debian/copyright: it must name what each
# package's program links, as the linker took it in where it was built.
package_notices() {
  local tree=$work/amd64/corvane-keygen
  bash tools/linked-inputs.sh "$tree/obj-x86_64-linux-gnu" >"$work/amd64/linked"
  python3 tools/notices.py check-copyright "$work/amd64/linked" debian/copyright
  source tools/build-root.sh
  build_root arm64
  in_build_root arm64 "$work/arm64" bash corvane-keygen/tools/linked-inputs.sh \
    corvane-keygen/obj-aarch64-linux-gnu >"$work/arm64/linked"
  python3 tools/notices.py check-copyright "$work/arm64/linked" debian/copyright
  cat "$work/amd64/linked" "$work/arm64/linked"
}
step package-notices package_notices

# The commit's files, exactly (a tree built from the archive has the
# commit's tree hash), so that the release can be built again from itself.
source_release() {
  local name=corvane-keygen-$version-source
  git archive --format=tar --prefix="corvane-keygen-$version/" HEAD | gzip -9 -n >"$dist/$name.tar.gz"
  local check=$work/source
  mkdir -p "$check/files"
  tar -xzf "$dist/$name.tar.gz" -C "$check/files"
  git init -q "$check/git"
  local tree
  # Every file counts, whatever .gitignore says of its name.
  tree=$(cd "$check/files/corvane-keygen-$version" &&
    git --git-dir="$check/git/.git" --work-tree=. -c core.autocrlf=false add --force --all &&
    git --git-dir="$check/git/.git" write-tree)
  if [[ $tree != "$(git rev-parse 'HEAD^{tree}')" ]]; then
    echo "the source archive's files are not the commit's (tree $tree)"
    return 1
  fi
}
step source source_release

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
  sed 's/$/\r/' NEWS.md >"$stage/NEWS.txt"
  sed "s/@VERSION@/$version/g; s/\$/\r/" packaging/windows/README.txt >"$stage/README.txt"
  # The libraries were built from the sources of this machine's -dev
  # packages (tools/windows-libraries.sh): their copyright files are here.
  bash tools/linked-inputs.sh "$src/build/windows-release" >"$work/windows/linked"
  cat "$work/windows/linked"
  python3 tools/notices.py write "$work/windows/linked" / "$stage" --windows \
    --artefact "$name.zip" --version "$version"
  # Nothing of this machine in the zip: the commit's time, fixed modes, the
  # entries in one order, no extra attributes (owners, Unix times).
  find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  find "$stage" -type f -exec chmod 0644 {} +
  find "$stage" -type d -exec chmod 0755 {} +
  (cd "$work/windows/zip" && find "$name" -type f | LC_ALL=C sort |
     TZ=UTC zip -X -D -q -9 "$dist/$name.zip" -@)
}
step windows windows_release

# The fully static programs, one row each: the machine the archive is named
# by (uname -m's name, or Debian's where one uname name covers two builds:
# a Raspberry Pi 2 says armv7l under either 32-bit ARM system), the root of
# tools/build-root.sh it is linked in, its preset, and the hardware it fits.
static_archives='
machine | root    | preset         | fits
x86_64  | static  | static         | every 64-bit x86 PC
aarch64 | arm64   | static-arm64   | every 64-bit ARM machine running a 64-bit Linux
i686    | i386    | static-i686    | 32-bit x86 PCs from the Pentium Pro (i686) on, and 64-bit ones running a 32-bit Linux
armhf   | armhf   | static-armhf   | 32-bit ARM from ARMv7 on, with hard-float: a 32-bit Raspberry Pi OS on a Pi 2 or later
armel   | armel   | static-armel   | every 32-bit ARM from ARMv5TE on, soft-float: the Raspberry Pi Zero and Pi 1 included
ppc64le | ppc64el | static-ppc64el | 64-bit little-endian POWER, POWER8 and later
s390x   | s390x   | static-s390x   | IBM Z and LinuxONE, z196 and later
riscv64 | riscv64 | static-riscv64 | 64-bit RISC-V with the G and C extensions (RV64GC)
'

# The program of one row, built from the commit's files alone in a root
# pinned by package versions (the program carries their C library), with the
# record of what its link took in.
static_build() {  # MACHINE ROOT PRESET
  local src=$work/static-$1/src
  mkdir -p "$src"
  git archive --format=tar HEAD | tar -x -C "$src"
  in_build_root "$2" "$src" bash -c "cmake --preset $3 &&
    cmake --build --preset $3 -j2 --target corvane_keygen_man &&
    bash tools/linked-inputs.sh build/$3 >build/linked"
  cat "$src/build/linked"
}

# The archive of one row, for any Linux, with its manual page, completions,
# licence and README, as a .tar.gz; the root's package versions go beside
# SHA256SUMS as the archive's .buildinfo.
static_release() {  # MACHINE ROOT PRESET FITS
  local arch=$1 build_root_name=$2 preset=$3 fits=$4 src=$work/static-$1/src
  local root=${build_roots[$build_root_name]}

  # Which C library the program carries, as its link and its root say; a
  # Debian architecture's name, which the root's first or second is.
  local debian_arch=${build_root_archs[$build_root_name]} security=()
  [[ $debian_arch == *,* ]] && debian_arch=${debian_arch#*,}
  [[ ${build_root_suite[$build_root_name]} == */point ]] && security=(--without-security)
  local c_library
  c_library=$(python3 tools/notices.py c-library "$src/build/linked" "$root" "$debian_arch" \
                "${security[@]}")
  echo "C library: $c_library"

  local name=corvane-keygen-$version-linux-$arch
  local stage=$work/static-$arch/tar/$name
  local built=$src/build/$preset/olmet-utils/src/bin/corvane-keygen
  local keygen=olmet-utils/src/bin/corvane-keygen
  mkdir -p "$stage/completion"
  cp "$built/corvane-keygen" "$built/corvane-keygen.1" LICENSE NEWS.md "$stage/"
  cp "$keygen/completion/corvane-keygen.bash" "$keygen/completion/_corvane-keygen" \
     "$keygen/completion/corvane-keygen.fish" "$stage/completion/"
  local readme
  readme=$(<packaging/linux/README)
  readme=${readme//@VERSION@/$version}
  readme=${readme//@ARCH@/$arch}
  readme=${readme//@FITS@/$(fold -s -w 76 <<<"It fits $fits." | sed 's/ *$//')}
  readme=${readme//@C_LIBRARY@/$(python3 tools/notices.py c-library "$src/build/linked" \
                                    "$root" "$debian_arch" "${security[@]}" --width 76)}
  printf '%s\n' "$readme" >"$stage/README"
  # The copyright files and licence texts of the root the program was
  # linked in, which the .buildinfo pins.
  python3 tools/notices.py write "$src/build/linked" "$root" "$stage" \
    --artefact "$name.tar.gz" --version "$version" --preset "$preset" --root "$build_root_name"
  # Nothing of this machine in the archive: the commit's time, fixed modes
  # and owners, the names in one order, gzip without a name or time.
  find "$stage" -type d -exec chmod 0755 {} +
  find "$stage" -type f -exec chmod 0644 {} +
  chmod 0755 "$stage/corvane-keygen"
  (cd "$work/static-$arch/tar" &&
     tar --sort=name --format=gnu --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
       --numeric-owner -cf - "$name" | gzip -9 -n >"$dist/$name.tar.gz")

  # What gives these bytes: the commit, and every package of the root.
  local suite=${build_root_suite[$build_root_name]} origin
  origin="Debian $(<"$root/etc/debian_version") (${suite%/point}"
  if [[ $suite == */point ]]; then
    origin+=", its point release without the security suite"
  fi
  {
    echo "Archive: $name.tar.gz"
    echo "Commit: $commit"
    echo "Source-Date-Epoch: $SOURCE_DATE_EPOCH"
    echo "Build-Root: $origin), mmdebstrap --variant=${build_root_variant[$build_root_name]}" \
      "--architectures=${build_root_archs[$build_root_name]}, $build_root_name ${root##*/}"
    echo "C-Library: $c_library"
    echo "Build-Command: cmake --preset $preset && cmake --build --preset $preset --target corvane_keygen_man"
    echo "Installed-Build-Depends:"
    sed 's/^\([^ ]*\) \(.*\)$/ \1 (= \2)/' "$root/.versions"
  } >"$dist/$name.buildinfo"
}
rows=()
while IFS='|' read -r machine root_name preset fits; do
  read -r machine <<<"$machine"
  [[ -z $machine || $machine == machine ]] && continue
  read -r root_name <<<"$root_name"
  read -r preset <<<"$preset"
  read -r fits <<<"$fits"
  rows+=("$machine|$root_name|$preset|$fits")
done <<<"$static_archives"
# The roots first, side by side (tools/build-root.sh), after what making
# them needs on this machine, once.
static_roots() {
  local row root_name names=()
  source tools/build-root.sh
  bash tools/install-deps.sh --roots --cross
  for row in "${rows[@]}"; do
    IFS='|' read -r _ root_name _ _ <<<"$row"
    names+=("$root_name")
  done
  build_roots_side_by_side "${names[@]}"
}
step static-roots static_roots
# Then the programs, each in its own root, as many at once as the machine
# has pairs of cores (one at a time on two), since each build runs two
# compilers; then the archives, one after another.
at_once=$(($(nproc) / 2))
((at_once > 0)) || at_once=1
running=0 failed=0
for row in "${rows[@]}"; do
  IFS='|' read -r machine root_name preset _ <<<"$row"
  if ((running >= at_once)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  ((failed == 0)) || break
  step "static-build-$machine" static_build "$machine" "$root_name" "$preset" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
((failed == 0)) || exit 1
for row in "${rows[@]}"; do
  IFS='|' read -r machine root_name preset fits <<<"$row"
  step "static-$machine" static_release "$machine" "$root_name" "$preset" "$fits"
done

# Every file of the release, in one order whatever the locale.
(cd "$dist" && export LC_ALL=C && sha256sum -- * >"$work/SHA256SUMS" && mv "$work/SHA256SUMS" . &&
   sha256sum --quiet -c SHA256SUMS)
echo "== $dist/SHA256SUMS"
cat "$dist/SHA256SUMS"
if [[ -n ${OLMET_RELEASE_KEY:-} ]]; then
  ssh-keygen -q -Y sign -f "$OLMET_RELEASE_KEY" -n "$namespace" "$dist/SHA256SUMS"
  # A signature that does not verify is worse than none.
  ssh-keygen -q -Y check-novalidate -n "$namespace" -s "$dist/SHA256SUMS.sig" \
    <"$dist/SHA256SUMS" >/dev/null
  echo "== $dist/SHA256SUMS.sig: signed with $OLMET_RELEASE_KEY"
fi
