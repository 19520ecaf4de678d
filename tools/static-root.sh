# shellcheck shell=bash
# A Debian 12 amd64 build root, kept outside the repository, in which the
# release's fully static x86-64 program is built: that program carries the C
# library and the crypto libraries in it, so its bytes are those of the
# package versions it was built with, which the root is named by and records
# (.versions). The arm64 one is built in the root of tools/arm64-root.sh.
# Sourced (bash) by the scripts that need it:
#
#   static_root         makes the root unless one for the same package
#                       versions is there; sets $static_root to its path
#   in_static_root DIR CMD...
#                       runs CMD as root in it, in DIR, with the folder DIR
#                       from this machine mounted at the same path; of the
#                       environment only SOURCE_DATE_EPOCH and TZ pass
#
#   OLMET_STATIC_CACHE  where the roots are kept (default /var/cache/olmet-static)

static_cache=${OLMET_STATIC_CACHE:-/var/cache/olmet-static}

# shellcheck source=tools/build-root.sh
source "$(dirname "${BASH_SOURCE[0]}")/build-root.sh"

# The build of the program and its manual page, nothing for the tests:
# the compiler and libc6-dev (static libc, libbacktrace) come with the
# buildd variant; valgrind brings the client-request headers every Linux
# build includes.
static_root_packages=(
  cmake ninja-build pkg-config help2man valgrind
  libsecp256k1-dev nettle-dev libseccomp-dev
)

_static_resolved() {
  # build-essential stands for the buildd variant's own additions.
  build_root_resolved "$static_cache/apt" amd64 build-essential \
    "${static_root_packages[@]}"
}

static_root() {
  bash "$(dirname "${BASH_SOURCE[0]}")/install-deps.sh" --static
  mkdir -p "$static_cache"
  local resolved key
  resolved=$(_static_resolved)
  if ! grep -q '^libc6-dev:amd64 ' <<<"$resolved"; then
    echo "static-root: apt resolved no libc6-dev" >&2
    return 1
  fi
  key=$(build_root_key "$resolved")
  static_root=$static_cache/root-$key
  [[ -f $static_root/.complete ]] && return
  echo "== static build root ${static_root##*/} (once per set of package versions)" >&2
  local sources=() file
  while IFS= read -r file; do sources+=("$file"); done < <(build_root_sources)
  local include
  include=$(IFS=,; echo "${static_root_packages[*]}")
  build_root_make static-root "$static_root" "$resolved" \
    --variant=buildd --include="$include" bookworm "$static_root" "${sources[@]}"
}

in_static_root() {
  local dir=$1
  shift
  local pass=() name
  for name in SOURCE_DATE_EPOCH TZ; do
    if [[ -v $name ]]; then pass+=("$name=${!name}"); fi
  done
  build_root_enter "$static_root" "$dir" "${#pass[@]}" "${pass[@]}" "$@"
}
