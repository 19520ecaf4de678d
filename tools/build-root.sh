# shellcheck shell=bash
# The cached Debian roots, one row each in the table below, and the one way
# to make and to enter any of them. Each is made from the machine's own
# sources, kept outside the repository in a cache folder, and named by a key
# of the exact package versions it holds, so that it is made again only when
# the archive moves. Sourced (bash):
#
#   build_root NAME     makes the root NAME unless one for the same package
#                       versions is there; sets build_roots[NAME] to its path
#   in_build_root NAME DIR CMD...
#                       runs CMD as root in a throw-away view of it (what CMD
#                       writes there is gone when it ends, and the cached root
#                       stays as it was made), in DIR, with the folder DIR
#                       from this machine mounted at the same path and a fresh
#                       /tmp; of the environment only what its row passes in
#   build_roots_side_by_side NAME...
#                       build_root for each NAME at the same time (each asks
#                       the archive for its versions, seconds of waiting even
#                       for a root made already), then prints what each said
#                       and sets build_roots of each; fails if one was not
#                       made. What making them needs on this machine must be
#                       installed before (install-deps.sh --roots --cross),
#                       so that no two of them run apt on it at once
#   build_root_passed NAME
#                       prints the names of the variables of the environment
#                       that the row of NAME passes in, one a line
#
# The table's columns:
#   name          the root's name; OLMET_<NAME>_CACHE (upper case, - as _)
#                 names another cache folder than the default
#   suite         the Debian release; the machine's Debian 12 sources serve
#                 another one under its name (bookworm-security turns into
#                 trixie-security); RELEASE/point is its last point release
#                 alone, without the security suite, for an architecture whose
#                 security support has ended (armel and s390x in Debian 12):
#                 a root of amd64 with security updates and such an
#                 architecture could not hold one C library
#   variant       mmdebstrap's: buildd (a compiler and make) or minbase (a
#                 user's system, apt in it)
#   architectures the root's own first; a second one makes a cross root, in
#                 which the packages of arch target in tools/packages.txt are
#                 that architecture's; a first one other than the machine's
#                 makes a foreign root, whose programs run under qemu-user,
#                 unless the machine's kernel runs them itself (i386 on
#                 x86-64, _build_root_native): such a root is entered with
#                 the personality of its machine (_build_root_personality)
#   packages      the sets of tools/packages.txt it holds besides that of its
#                 variant's name; - for none
#   native        the packages of arch target in tools/packages.txt that a
#                 cross root takes in the machine's own architecture instead,
#                 where Debian builds none for the target (Valgrind, whose
#                 client-request headers are the same for every
#                 architecture); - for none
#   whole         a package that the resolved list must hold (NAME:ARCH,
#                 then the start of its version, if any): an archive that
#                 answers with nothing is told apart from an empty root
#   passes in     the variables of the environment in_build_root passes; a
#                 name that ends in * stands for every name it begins
#   cache         the default folder of its roots
#
# A new root is a new row (and, for a new architecture, its emulator's name
# in _build_root_qemu, or the rule that this machine runs it natively).
build_root_table='
name         | suite          | variant | architectures | packages              | native   | whole                   | passes in                              | cache
arm64        | bookworm       | buildd  | amd64,arm64   | build,tests,deb,cross | -        | nettle-dev:arm64        | SOURCE_DATE_EPOCH DEB_BUILD_OPTIONS TZ | /var/cache/olmet-arm64
armhf        | bookworm       | buildd  | amd64,armhf   | build,tests,cross     | -        | nettle-dev:armhf        | SOURCE_DATE_EPOCH TZ                   | /var/cache/olmet-armhf
armel        | bookworm/point | buildd  | amd64,armel   | build,tests,cross     | valgrind | nettle-dev:armel        | SOURCE_DATE_EPOCH TZ                   | /var/cache/olmet-armel
ppc64el      | bookworm       | buildd  | amd64,ppc64el | build,tests,cross     | -        | nettle-dev:ppc64el      | SOURCE_DATE_EPOCH TZ                   | /var/cache/olmet-ppc64el
s390x        | bookworm/point | buildd  | amd64,s390x   | build,tests,cross     | -        | nettle-dev:s390x        | SOURCE_DATE_EPOCH TZ                   | /var/cache/olmet-s390x
riscv64      | trixie         | buildd  | amd64,riscv64 | build,tests,cross     | valgrind | nettle-dev:riscv64      | SOURCE_DATE_EPOCH TZ                   | /var/cache/olmet-riscv64
static       | bookworm       | buildd  | amd64         | build                 | -        | libc6-dev:amd64         | SOURCE_DATE_EPOCH TZ                   | /var/cache/olmet-static
trixie       | trixie         | minbase | amd64         | installed,memcheck    | -        | base-files:amd64 13     | TZ CORVANE_* OLMET_*                   | /var/cache/olmet-trixie
bullseye     | bullseye       | minbase | amd64         | -                     | -        | libc6:amd64 2.31-       | -                                      | /var/cache/olmet-bullseye
arm64-system | bookworm       | minbase | arm64         | installed,system      | -        | linux-image-arm64:arm64 | CORVANE_* OLMET_*                      | /var/cache/olmet-arm64-system
i386         | bookworm       | buildd  | i386          | build,tests           | -        | libc6-dev:i386          | SOURCE_DATE_EPOCH TZ                   | /var/cache/olmet-i386
'
# What each row says, by name: build_root_suite[arm64] is bookworm, and so on.
declare -gA build_root_suite build_root_variant build_root_archs build_root_sets \
  build_root_machines build_root_whole build_root_pass build_root_cache build_roots
_build_root_read_table() {
  local name suite variant archs sets machines whole pass cache
  while IFS='|' read -r name suite variant archs sets machines whole pass cache; do
    read -r name <<<"$name"
    [[ -z $name || $name == name ]] && continue
    read -r "build_root_suite[$name]" <<<"$suite"
    read -r "build_root_variant[$name]" <<<"$variant"
    read -r "build_root_archs[$name]" <<<"$archs"
    read -r "build_root_sets[$name]" <<<"$sets"
    read -r "build_root_machines[$name]" <<<"$machines"
    read -r "build_root_whole[$name]" <<<"$whole"
    read -r "build_root_pass[$name]" <<<"$pass"
    local variable=OLMET_${name^^}_CACHE
    variable=${variable//-/_}
    read -r "build_root_cache[$name]" <<<"${!variable:-$cache}"
  done <<<"$build_root_table"
}
_build_root_read_table

# SET: the packages of tools/packages.txt in SET, one "PACKAGE ARCH" a line.
_build_root_set() {
  local package roots arch
  while read -r package _ roots arch; do
    [[ -z $package || $package == '#'* ]] && continue
    if [[ ,$roots, == *",$1,"* ]]; then echo "$package $arch"; fi
  done <"$(dirname "${BASH_SOURCE[0]}")/packages.txt"
}

# NAME: the packages of the root, one a line, as apt names them.
build_root_packages() {
  local name=$1 arch_list sets target='' set package arch
  IFS=, read -ra arch_list <<<"${build_root_archs[$name]}"
  # The set of the variant's name is what the variant itself brings.
  IFS=, read -ra sets <<<"${build_root_variant[$name]},${build_root_sets[$name]}"
  ((${#arch_list[@]} > 1)) && target=${arch_list[1]}
  for set in "${sets[@]}"; do
    [[ $set == - ]] && continue
    while read -r package arch; do
      if [[ $package == *TARGET* ]]; then
        if [[ -z $target ]]; then
          echo "build-root: $package in $name, which has no target" >&2
          return 1
        fi
        package=${package//TARGET/$target}
      fi
      if [[ -n $target && $arch == target &&
            " ${build_root_machines[$name]//,/ } " != *" $package "* ]]; then
        package+=:$target
      fi
      echo "$package"
    done < <(_build_root_set "$set")
  done | LC_ALL=C sort -u
}

# NATIVE ARCH: whether a kernel of the Debian architecture NATIVE runs the
# programs of ARCH itself, with no emulator: its own, and i386 on x86-64
# (its 32-bit system-call entry, under which the kernel applies a seccomp
# filter as a 32-bit machine's does). mmdebstrap checks it with arch-test.
_build_root_native() {
  [[ $2 == "$1" || ($1 == amd64 && $2 == i386) ]]
}

# ARCH: the personality (setarch) with which a root of ARCH that this
# machine runs natively is entered, so that uname names that machine, for
# which CMake then builds; nothing for the machine's own.
_build_root_personality() {
  case $1 in
    i386) echo i686 ;;
  esac
}

# ARCH: the name qemu and binfmt_misc give a Debian architecture.
_build_root_qemu() {
  case $1 in
    arm64) echo aarch64 ;;
    armhf | armel) echo arm ;;
    ppc64el) echo ppc64le ;;
    s390x | riscv64) echo "$1" ;;
    *)
      echo "build-root: no emulator known for $1" >&2
      return 1
      ;;
  esac
}

# ARCH: the kernel hands a program of ARCH to the interpreter registered for
# it, which it looks up inside the root (a cross root has qemu-user-binfmt
# too; a foreign one is given a static one while it is made).
_build_root_binfmt() {
  local qemu
  qemu=qemu-$(_build_root_qemu "$1") || return 1
  if [[ ! -f /proc/sys/fs/binfmt_misc/status ]]; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  fi
  if [[ ! -f /proc/sys/fs/binfmt_misc/$qemu ]]; then
    update-binfmts --import "$qemu" >/dev/null 2>&1 || true
  fi
  if [[ ! -f /proc/sys/fs/binfmt_misc/$qemu ]]; then
    update-binfmts --enable "$qemu"
  fi
}

build_root() {
  local name=$1
  if [[ -z ${build_root_suite[$name]-} ]]; then
    echo "build-root: no root named '$name'" >&2
    return 1
  fi
  # Two runs that resolve or make the same root at once would share its
  # apt state and make it into one folder: the second waits for the first,
  # then finds the root made.
  local lock status=0
  mkdir -p "${build_root_cache[$name]}"
  exec {lock}>>"${build_root_cache[$name]}/.lock"
  flock "$lock"
  _build_root_locked "$name" || status=$?
  exec {lock}>&-
  return "$status"
}

_build_root_locked() {
  local name=$1
  local suite=${build_root_suite[$name]} variant=${build_root_variant[$name]}
  local cache=${build_root_cache[$name]} arch_list native
  IFS=, read -ra arch_list <<<"${build_root_archs[$name]}"
  native=$(dpkg --print-architecture)
  local options=(--roots) arch
  for arch in "${arch_list[@]}"; do
    _build_root_native "$native" "$arch" || options=(--roots --cross)
  done
  bash "$(dirname "${BASH_SOURCE[0]}")/install-deps.sh" "${options[@]}"
  for arch in "${arch_list[@]}"; do
    _build_root_native "$native" "$arch" || _build_root_binfmt "$arch" || return 1
  done
  mkdir -p "$cache"

  local packages=() line
  while IFS= read -r line; do packages+=("$line"); done < <(build_root_packages "$name")
  local resolve_archs=${build_root_archs[$name]}
  _build_root_sources "$name"
  suite=$_build_root_release
  # A foreign root's state reads the machine's architecture too, for the
  # emulator the root is made with.
  _build_root_native "$native" "${arch_list[0]}" || resolve_archs+=,$native
  local resolved key
  resolved=$(build_root_resolved "${_build_root_source_options[@]}" "$cache/apt" "$resolve_archs" \
               "${packages[@]}")
  local whole=${build_root_whole[$name]} found=false package version
  while read -r package version; do
    if [[ $package == "${whole%% *}" && "$package $version" == "$whole"* ]]; then
      found=true
    fi
  done <<<"$resolved"
  if ! $found; then
    echo "build-root: the archive resolved no $whole for the root $name" >&2
    return 1
  fi
  key=$(build_root_key "$resolved")
  local root=$cache/root-$key
  build_roots[$name]=$root
  [[ -f $root/.complete ]] && return
  echo "== $name root ${root##*/} (once per set of package versions)" >&2
  local sources=("$cache/apt/sources"/*) include
  include=$(IFS=,; echo "${packages[*]}")
  local make=(--variant="$variant" --architectures="${build_root_archs[$name]}")
  ((${#packages[@]} == 0)) || make+=(--include="$include")
  # A minbase root keeps its package lists, so that apt installs a local
  # package there offline and checks its dependencies as a user's apt does.
  [[ $variant == minbase ]] && make+=(--skip=cleanup/apt/lists)
  if ! _build_root_native "$native" "${arch_list[0]}"; then
    _build_root_foreign "$cache" "${arch_list[0]}" "$native" || return 1
    make+=("${_build_root_foreign_options[@]}")
  fi
  build_root_make "$name" "$root" "$resolved" "${make[@]}" "$suite" "$root" "${sources[@]}" ||
    return 1
  rm -rf --one-file-system "$cache/qemu"
}

# NAME: sets _build_root_release to the Debian release of the row's suite,
# and _build_root_source_options to what build_root_resolved and
# build_root_copy_sources take to serve it from the machine's sources.
_build_root_sources() {
  local suite=${build_root_suite[$1]}
  _build_root_source_options=()
  if [[ $suite == */point ]]; then
    suite=${suite%/point}
    _build_root_source_options=(--without-security)
  fi
  [[ $suite == bookworm ]] || _build_root_source_options+=(--rename "bookworm=$suite")
  _build_root_release=$suite
}

# CACHE ARCH NATIVE: sets _build_root_foreign_options to what makes a root
# of ARCH alone. Its programs run under qemu-user while it is made: the kernel
# looks the interpreter up inside the root, where only a static one runs, so
# the root holds one until it is made. No initramfs is made there, which
# under emulation takes over half an hour; a system that is booted is given
# its own.
_build_root_foreign() {
  local cache=$1 arch=$2 native=$3 interpreter package
  rm -rf "$cache/qemu"
  while read -r package _; do
    build_root_apt "$cache/apt" "$arch,$native" install -d -y "$package:$native" >/dev/null
    dpkg-deb -x "$(ls "$cache/apt/cache/archives/${package}_"*"_$native.deb" | tail -n1)" \
      "$cache/qemu"
  done < <(_build_root_set interpreter)
  interpreter=$(sed -n 's/^interpreter //p' \
                  "/proc/sys/fs/binfmt_misc/qemu-$(_build_root_qemu "$arch")")
  local static
  static=$cache/qemu/usr/bin/qemu-$(_build_root_qemu "$arch")-static
  _build_root_foreign_options=(
    --skip=check/qemu
    --setup-hook="mkdir -p \"\$1${interpreter%/*}\" && cp '$static' \"\$1$interpreter\""
    --essential-hook='chroot "$1" dpkg-divert --quiet --local --rename --add /usr/sbin/update-initramfs && ln -s /bin/true "$1/usr/sbin/update-initramfs"'
    --customize-hook="rm -f \"\$1$interpreter\""
  )
}

build_roots_side_by_side() {
  local said name failed=0
  said=$(mktemp -d)
  for name in "$@"; do
    { build_root "$name" && echo "${build_roots[$name]}" >"$said/$name"; } >"$said/$name.log" 2>&1 &
  done
  wait
  for name in "$@"; do
    cat "$said/$name.log"
    if [[ -s $said/$name ]]; then
      build_roots[$name]=$(<"$said/$name")
    else
      echo "build-root: the root $name was not made" >&2
      failed=1
    fi
  done
  rm -rf "$said"
  ((failed == 0))
}

build_root_passed() {
  local words name
  read -ra words <<<"${build_root_pass[$1]}"
  for name in "${words[@]}"; do
    [[ $name == - ]] && continue
    if [[ $name == *'*' ]]; then
      compgen -v "${name%'*'}" || true
    elif [[ -v $name ]]; then
      echo "$name"
    fi
  done
}

in_build_root() {
  local name=$1 dir=$2
  shift 2
  if [[ -z ${build_roots[$name]-} ]]; then
    echo "build-root: the root $name is not made (build_root $name)" >&2
    return 1
  fi
  local pass=() variable personality
  for variable in $(build_root_passed "$name"); do pass+=("$variable=${!variable}"); done
  if [[ ${build_root_archs[$name]%%,*} != "$(dpkg --print-architecture)" ]]; then
    personality=$(_build_root_personality "${build_root_archs[$name]%%,*}")
    [[ -z $personality ]] || set -- setarch "$personality" "$@"
  fi
  build_root_enter "${build_roots[$name]}" "$dir" "${#pass[@]}" "${pass[@]}" "$@"
}

# What making and entering share, used by the functions above:
#
#   build_root_apt STATE ARCHS APT_ARGS...
#                       runs apt-get quietly with a state of its own under the
#                       folder STATE (sources/, lists, downloads, an empty
#                       dpkg status); ARCHS is the primary architecture, then
#                       the others, comma-separated (amd64,arm64)
#   build_root_sources  prints the machine's source files, one a line
#   build_root_copy_sources FOLDER [FROM=TO] [--without-security]
#                       copies them into FOLDER, with the Debian suite FROM
#                       (a word) named TO: bookworm=trixie turns
#                       bookworm-security into trixie-security; without the
#                       security suite if asked
#   build_root_resolved [--without-security] [--rename FROM=TO] STATE ARCHS
#                       PACKAGE...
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
  local folder=$1 rename='' security=true file
  shift
  for word; do
    if [[ $word == --without-security ]]; then security=false; else rename=$word; fi
  done
  mkdir -p "$folder"
  while IFS= read -r file; do
    local copy=$folder/${file##*/}
    if [[ -n $rename ]]; then
      # The same mirror, whatever it is, serves both suites.
      sed "s/\b${rename%%=*}\b/${rename#*=}/g" "$file" >"$copy"
    else
      cp "$file" "$copy"
    fi
    # A one-line source names its suite on its line; a deb822 one, in its
    # stanza.
    if ! $security; then
      if [[ $file == *.sources ]]; then
        awk 'BEGIN { RS = ""; ORS = "\n\n" } !/-security/' "$copy" >"$copy.new"
      else
        grep -v -- '-security' "$copy" >"$copy.new" || true
      fi
      mv "$copy.new" "$copy"
    fi
  done < <(build_root_sources)
}

build_root_resolved() {
  local copy=()
  while [[ $1 == --* ]]; do
    if [[ $1 == --rename ]]; then
      copy+=("$2")
      shift 2
    else
      copy+=("$1")
      shift
    fi
  done
  local state=$1 archs=$2
  shift 2
  # The lists are kept between runs: an update then fetches only what changed.
  # The status is empty, so that everything a root would hold is listed.
  rm -rf "$state/sources"
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
  : >"$state/status"
  build_root_copy_sources "$state/sources" "${copy[@]}"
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
  # What it holds, for whoever asks which versions built a package: read by
  # this machine's dpkg, which also reads a root whose programs it cannot run.
  # shellcheck disable=SC2016 # dpkg-query's fields, not the shell's
  dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Package}:${Architecture} ${Version}\n' |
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

# NAME [KERNEL_ARCH]: the kernel of the cross root NAME's target architecture
# (or of KERNEL_ARCH, for a target that Debian builds no kernel of that qemu
# boots) and the target's busybox, from the root's own release: the set boot
# of tools/packages.txt, of whose kernels each architecture has one. Unpacked
# into a folder of the root's cache named by a key of their exact versions,
# made once per versions; sets build_root_boot_dir to it, whose file
# .versions lists them. The package lists are its own, beside the root's.
build_root_boot() {
  local name=$1 cache=${build_root_cache[$1]} target=${build_root_archs[$1]##*,}
  local kernel_arch=${2:-${build_root_archs[$1]##*,}}
  local state=$cache/apt-kernel archs=$target options
  [[ $kernel_arch == "$target" ]] || archs+=,$kernel_arch
  _build_root_sources "$1"
  options=("${_build_root_source_options[@]}")
  # Nothing asked for: the lists alone, brought up to date.
  build_root_resolved "${options[@]}" "$state" "$archs" >/dev/null
  local package version wanted=() kernel=''
  while read -r package _; do
    if [[ $package == linux-image-* ]]; then package+=:$kernel_arch; else package+=:$target; fi
    # The other architectures' kernels are not there for it at all.
    if build_root_apt "$state" "$archs" install -s --no-install-recommends "$package" \
         >/dev/null 2>&1; then
      wanted+=("$package")
      [[ $package != linux-image-* ]] || kernel=$package
    fi
  done < <(_build_root_set boot)
  if [[ -z $kernel ]]; then
    echo "build-root: the archive has no kernel of the set boot for $kernel_arch" >&2
    return 1
  fi
  local resolved fetch=()
  resolved=$(build_root_resolved "${options[@]}" "$state" "$archs" "${wanted[@]}")
  # The metapackage depends on the kernel of one exact version (the package
  # that holds it), and the rest on no other linux-image.
  while read -r package version; do
    if [[ " ${wanted[*]} " == *" $package "* ||
          ($package == linux-image-*:"$kernel_arch" && $package != "$kernel") ]]; then
      fetch+=("$package=$version")
    fi
  done <<<"$resolved"
  if ((${#fetch[@]} != ${#wanted[@]} + 1)); then
    echo "build-root: for $target the archive resolved ${fetch[*]}" >&2
    return 1
  fi
  local dir
  dir=$cache/kernel-$(build_root_key "$(printf '%s\n' "${fetch[@]}")")
  # shellcheck disable=SC2034 # the caller's
  build_root_boot_dir=$dir
  [[ -f $dir/.complete ]] && return
  echo "== $kernel_arch kernel and $target busybox ${dir##*/} (once per their versions)" >&2
  rm -rf --one-file-system "$dir"
  mkdir -p "$dir/debs"
  (cd "$dir/debs" && build_root_apt "$state" "$archs" -o APT::Sandbox::User=root \
     download "${fetch[@]}") || return 1
  local deb
  for deb in "$dir/debs"/*.deb; do dpkg-deb -x "$deb" "$dir"; done
  rm -rf "$dir/debs"
  printf '%s\n' "${fetch[@]/=/ }" >"$dir/.versions"
  touch "$dir/.complete"
  build_root_prune "$dir"
}
