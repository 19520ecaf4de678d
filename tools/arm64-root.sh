# shellcheck shell=bash
# A Debian 12 build root, kept outside the repository, in which arm64 is a
# foreign architecture: the arm64 program, its tests and its Debian package
# are built and run there, and the machine's own dpkg architectures and apt
# state stay as they are. Sourced (bash) by the scripts that need it:
#
#   arm64_root          makes the root unless one for the same package
#                       versions is there; sets $arm64_root to its path
#   in_arm64_root DIR CMD...
#                       runs CMD as root in a throw-away view of it (the
#                       cached root stays as it was made), in DIR, with the
#                       folder DIR from this machine mounted at the same path;
#                       of the environment only SOURCE_DATE_EPOCH,
#                       DEB_BUILD_OPTIONS and TZ pass
#
#   OLMET_ARM64_CACHE   where the roots are kept (default /var/cache/olmet-arm64)
#
# The arm64 programs run under qemu-user, through the kernel's binfmt_misc, so
# that a program started by a test (or by help2man) runs like any other.

arm64_cache=${OLMET_ARM64_CACHE:-/var/cache/olmet-arm64}

# shellcheck source=tools/build-root.sh
source "$(dirname "${BASH_SOURCE[0]}")/build-root.sh"

# What the build, the package build and the tests need. The amd64 tools run
# natively; the arm64 libraries are what gets linked, and what the tests
# load (libdw and its download client, libc's debugging symbols);
# pkg-config:arm64 is the cross pkg-config (aarch64-linux-gnu-pkg-config);
# valgrind:arm64 brings the client-request headers every Linux build includes;
# python3 reads compile_commands.json and ctest's files for the checks.
arm64_root_packages=(
  crossbuild-essential-arm64 qemu-user qemu-user-binfmt python3
  debhelper cmake ninja-build help2man nlohmann-json3-dev man-db zsh fish
  pkg-config:arm64 libsecp256k1-dev:arm64 nettle-dev:arm64 libseccomp-dev:arm64
  libdw-dev:arm64 libc6:arm64
  libc6-dbg:arm64 libdebuginfod1:arm64 libgtest-dev:arm64 libgmock-dev:arm64
  valgrind:arm64
)

# The exact versions a root made today would hold (the packages asked for
# and everything they pull in, resolved for the amd64 and arm64 archives of
# the machine's sources), as one line per package: the cache key.
_arm64_resolved() {
  # build-essential stands for the buildd variant's own additions.
  build_root_resolved "$arm64_cache/apt" amd64,arm64 build-essential \
    "${arm64_root_packages[@]}"
}

_arm64_binfmt() {
  # The kernel hands an arm64 program to the interpreter registered here,
  # which it looks up inside the root (the root has qemu-user-binfmt too).
  if [[ ! -f /proc/sys/fs/binfmt_misc/status ]]; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  fi
  if [[ ! -f /proc/sys/fs/binfmt_misc/qemu-aarch64 ]]; then
    update-binfmts --import qemu-aarch64 >/dev/null 2>&1 || true
  fi
  if [[ ! -f /proc/sys/fs/binfmt_misc/qemu-aarch64 ]]; then
    update-binfmts --enable qemu-aarch64
  fi
}

arm64_root() {
  bash "$(dirname "${BASH_SOURCE[0]}")/install-deps.sh" --arm64
  _arm64_binfmt
  mkdir -p "$arm64_cache"
  local resolved key
  resolved=$(_arm64_resolved)
  if ! grep -q '^nettle-dev:arm64 ' <<<"$resolved"; then
    echo "arm64-root: apt resolved no arm64 packages" >&2
    return 1
  fi
  key=$(build_root_key "$resolved")
  arm64_root=$arm64_cache/root-$key
  [[ -f $arm64_root/.complete ]] && return
  echo "== arm64 build root ${arm64_root##*/} (once per set of package versions)" >&2
  local sources=() file
  while IFS= read -r file; do sources+=("$file"); done < <(build_root_sources)
  local include
  include=$(IFS=,; echo "${arm64_root_packages[*]}")
  build_root_make arm64-root "$arm64_root" "$resolved" \
    --variant=buildd --architectures=amd64,arm64 \
    --include="$include" bookworm "$arm64_root" "${sources[@]}"
}

in_arm64_root() {
  local dir=$1
  shift
  local pass=() name
  for name in SOURCE_DATE_EPOCH DEB_BUILD_OPTIONS TZ; do
    if [[ -v $name ]]; then pass+=("$name=${!name}"); fi
  done
  build_root_enter "$arm64_root" "$dir" "${#pass[@]}" "${pass[@]}" "$@"
}
