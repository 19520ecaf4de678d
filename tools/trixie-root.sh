# shellcheck shell=bash
# A Debian 13 (trixie) root for amd64, kept outside the repository, in which
# the package built on Debian 12 is installed and its program tested as a
# Debian 13 user runs it: a newer C library, a newer kernel interface in it.
# Sourced (bash) by the scripts that need it:
#
#   trixie_root         makes the root unless one for the same package
#                       versions is there; sets $trixie_root to its path
#   in_trixie_root DIR CMD...
#                       runs CMD as root in a throw-away copy of it (what CMD
#                       installs or writes there is gone when it ends), in
#                       DIR, with the folder DIR from this machine mounted at
#                       the same path; of the environment only TZ and the
#                       program's own variables (CORVANE_*, OLMET_*) pass
#
#   OLMET_TRIXIE_CACHE  where the roots are kept (default /var/cache/olmet-trixie)

trixie_cache=${OLMET_TRIXIE_CACHE:-/var/cache/olmet-trixie}

# shellcheck source=tools/build-root.sh
source "$(dirname "${BASH_SOURCE[0]}")/build-root.sh"

# What the black-box tests need besides the package: ctest to run them, the
# C++ run-time and libdw of the test program built on Debian 12 (libdw1t64 is
# also what meets the package's Recommends: libdw1 there), libdebuginfod for
# the test that it is never loaded, libc's debugging symbols and objcopy for
# the stack-trace tests, Valgrind for the constant-time test.
trixie_root_packages=(
  cmake libstdc++6 libdw1t64 libdebuginfod1t64 libc6-dbg binutils valgrind
)

# The exact versions a root made today would hold (the packages asked for,
# what they pull in, and apt and base-files for the release itself), one line
# per package: the cache key. Its apt reads the machine's own sources with
# their Debian 12 suites named by their Debian 13 names.
_trixie_resolved() {
  build_root_resolved --rename bookworm=trixie "$trixie_cache/apt" amd64 \
    apt base-files "${trixie_root_packages[@]}"
}

trixie_root() {
  bash "$(dirname "${BASH_SOURCE[0]}")/install-deps.sh" --trixie
  mkdir -p "$trixie_cache"
  local resolved key
  resolved=$(_trixie_resolved)
  # A Debian 12 archive answers the trixie name with nothing: say so rather
  # than make an empty root.
  if ! grep -q '^base-files:amd64 13' <<<"$resolved"; then
    echo "trixie-root: the archive resolved no Debian 13 base-files" >&2
    return 1
  fi
  key=$(build_root_key "$resolved")
  trixie_root=$trixie_cache/root-$key
  [[ -f $trixie_root/.complete ]] && return
  echo "== Debian 13 root ${trixie_root##*/} (once per set of package versions)" >&2
  # The sources its apt state was resolved with, suites renamed.
  local sources=() file
  for file in "$trixie_cache/apt/sources"/*; do sources+=("$file"); done
  local include
  include=$(IFS=,; echo "${trixie_root_packages[*]}")
  # Its package lists stay, so that apt installs a local package there
  # offline and checks its dependencies and recommendations as a user's apt
  # does.
  build_root_make trixie-root "$trixie_root" "$resolved" \
    --variant=minbase --include="$include" \
    --skip=cleanup/apt/lists trixie "$trixie_root" "${sources[@]}"
}

in_trixie_root() {
  local dir=$1
  shift
  local pass=() name
  for name in TZ $(compgen -v CORVANE_) $(compgen -v OLMET_); do
    if [[ -v $name ]]; then pass+=("$name=${!name}"); fi
  done
  build_root_enter "$trixie_root" "$dir" "${#pass[@]}" "${pass[@]}" "$@"
}
