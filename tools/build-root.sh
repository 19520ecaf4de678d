# shellcheck shell=bash
# What the cached Debian roots have in common (tools/arm64-root.sh,
# tools/trixie-root.sh, the system of tools/arm64-system-test.sh): each is
# made from the machine's own sources, kept outside the repository in a
# cache folder, and named by a key of the exact package versions it holds,
# so that it is made again only when the archive moves. Sourced (bash):
#
#   build_root_apt STATE ARCHS APT_ARGS...
#                       runs apt-get quietly with a state of its own under the
#                       folder STATE (sources/, lists, downloads, an empty
#                       dpkg status); ARCHS is the primary architecture, then
#                       the others, comma-separated (amd64,arm64)
#   build_root_sources  prints the machine's source files, one a line
#   build_root_copy_sources FOLDER [FROM=TO]
#                       copies them into FOLDER, with the Debian suite FROM
#                       (a word) named TO: bookworm=trixie turns
#                       bookworm-security into trixie-security
#   build_root_resolved [--rename FROM=TO] STATE ARCHS PACKAGE...
#                       prints the exact versions a root of PACKAGE... made
#                       today would hold, one "NAME:ARCH VERSION" line a
#                       package, sorted: what the key is made of
#   build_root_key RESOLVED
#                       prints the key of that list (16 hex digits)
#   build_root_make NAME ROOT RESOLVED MMDEBSTRAP_ARGS...
#                       makes ROOT (a folder named PREFIX-KEY, which
#                       MMDEBSTRAP_ARGS name as the target) with mmdebstrap,
#                       records in it what it holds (.versions) and was made
#                       for (.resolved, the list RESOLVED), marks it
#                       .complete, and removes the older roots beside it;
#                       when mmdebstrap fails, prints its output (kept in
#                       ROOT.log) and "NAME: mmdebstrap failed", leaves no
#                       ROOT and returns 1
#   build_root_prune ROOT
#                       removes the older roots beside ROOT (PREFIX-KEY): the
#                       other PREFIX-* folders in its folder
#   build_root_enter ROOT DIR COUNT VAR=VALUE... CMD...
#                       runs CMD as root in a throw-away view of ROOT (what
#                       CMD writes there is gone when it ends, and the cached
#                       root stays as it was made), in DIR, with the folder
#                       DIR from this machine mounted at the same path and a
#                       fresh /tmp; of the environment only the COUNT
#                       VAR=VALUE words pass
#
# The resolved list, its parse and its order are the cache key of roots that
# take many minutes to make: a change to them, however harmless, makes every
# machine make its roots again.

build_root_apt() {
  local state=$1 arch_list
  IFS=, read -ra arch_list <<<"$2"
  shift 2
  local options=() arch
  for arch in "${arch_list[@]}"; do options+=(-o "APT::Architectures::=$arch"); done
  apt-get -qq -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$state/sources" \
    -o Dir::State::Lists="$state/lists" -o Dir::Cache="$state/cache" \
    -o Dir::State::status="$state/status" -o APT::Architecture="${arch_list[0]}" \
    "${options[@]}" "$@"
}

# One deb822 or one-line file each, as mmdebstrap and the private apt state
# take them.
build_root_sources() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
              /etc/apt/sources.list.d/*.sources; do
    if [[ -f $file ]]; then echo "$file"; fi
  done
}

build_root_copy_sources() {
  local folder=$1 rename=${2-} file
  mkdir -p "$folder"
  while IFS= read -r file; do
    if [[ -n $rename ]]; then
      # The same mirror, whatever it is, serves both suites.
      sed "s/\b${rename%%=*}\b/${rename#*=}/g" "$file" >"$folder/${file##*/}"
    else
      cp "$file" "$folder/"
    fi
  done < <(build_root_sources)
}

build_root_resolved() {
  local rename=
  if [[ $1 == --rename ]]; then
    rename=$2
    shift 2
  fi
  local state=$1 archs=$2
  shift 2
  # The lists are kept between runs: an update then fetches only what changed.
  # The status is empty, so that everything a root would hold is listed.
  rm -rf "$state/sources"
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
  : >"$state/status"
  build_root_copy_sources "$state/sources" "$rename"
  build_root_apt "$state" "$archs" update
  build_root_apt "$state" "$archs" install -s --no-install-recommends "$@" |
    sed -n 's/^Inst \([^ :]*\)[^ ]* (\([^ ]*\) [^[]*\[\([a-z0-9]*\)\]).*/\1:\3 \2/p' |
    LC_ALL=C sort
}

build_root_key() {
  sha256sum <<<"$1" | cut -c1-16
}

build_root_prune() {
  local keep=$1 old
  for old in "${keep%-*}"-*; do
    [[ $old == "$keep" || ! -d $old ]] || rm -rf --one-file-system "$old"
  done
}

build_root_make() {
  local name=$1 root=$2 resolved=$3
  shift 3
  rm -rf --one-file-system "$root"
  # In a mount namespace of its own: what mmdebstrap mounts in the root goes
  # with it even if it is killed.
  if ! unshare --mount --propagation private -- mmdebstrap --quiet "$@" \
         >"$root.log" 2>&1; then
    cat "$root.log" >&2
    echo "$name: mmdebstrap failed" >&2
    rm -rf --one-file-system "$root"
    return 1
  fi
  rm -f "$root.log"
  # What it holds, for whoever asks which versions built a package.
  # shellcheck disable=SC2016 # dpkg-query's fields, not the shell's
  chroot "$root" dpkg-query -W -f='${Package}:${Architecture} ${Version}\n' |
    LC_ALL=C sort >"$root/.versions"
  echo "$resolved" >"$root/.resolved"
  touch "$root/.complete"
  # The roots of older versions are of no more use (0.4 to 1.2 GB each).
  build_root_prune "$root"
}

build_root_enter() {
  local root=$1 dir=$2
  shift 2
  local scratch status=0
  scratch=$(mktemp -d)
  # The root is seen through an overlay whose writable layer is a scratch
  # folder, so that even the mount point of DIR is made there. The mounts
  # live in a namespace of this command's own and vanish with it, whatever
  # way it ends; the machine's /dev gives the terminal tests their
  # pseudo-terminals. DIR is mounted last: a mount after it on a folder
  # above it (/tmp, for a checkout under /tmp) would hide it.
  unshare --mount --propagation private -- bash -c '
    set -e
    root=$1 scratch=$2 dir=$3 count=$4
    shift 4
    pass=("${@:1:count}")
    shift "$count"
    mkdir -p "$scratch/upper" "$scratch/work" "$scratch/root"
    mount -t overlay overlay \
      -o "lowerdir=$root,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/root"
    root=$scratch/root
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs tmpfs "$root/tmp"
    mkdir -p "$root$dir"
    mount --bind "$dir" "$root$dir"
    exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
      LC_ALL=C.UTF-8 TERM=dumb "${pass[@]}" \
      bash -c "cd \"\$0\" && exec \"\$@\"" "$dir" "$@"
  ' bash "$root" "$scratch" "$dir" "$@" || status=$?
  rm -rf --one-file-system "$scratch"
  return "$status"
}
