# shellcheck shell=bash
# Sourced by tools/windows-test.sh: cross-builds libsecp256k1, Nettle,
# libbacktrace and GoogleTest from Debian's own sources, once per machine and
# version, into $cache (kept outside the repository), and sets windows_deps
# to the list of their prefixes. Needs host, cache, cross_cc, toolchain and
# jobs.

# The same versions as the Linux build's libraries and tools. A library's
# -dev package can be installed once per architecture: the machine's own is
# the one meant.
source_version() { dpkg-query -W -f='${source:Version}' "$1:$(dpkg --print-architecture)"; }

# apt with a state of its own: the machine's archives, plus their source
# entries, while its own configuration and package lists stay as they are.
apt_state=$cache/apt
private_apt() {
  apt-get -qq -o Dir::Etc::SourceList=/dev/null \
    -o Dir::Etc::SourceParts="$apt_state/sources" \
    -o Dir::State::Lists="$apt_state/lists" -o Dir::Cache="$apt_state/cache" "$@"
}
prepare_private_apt() {
  # Once per run of the script; each build runs in a subshell of its own.
  [[ -f $apt_state/updated-by-$$ ]] && return
  rm -rf "$apt_state"
  mkdir -p "$apt_state/sources" "$apt_state/lists/partial" \
    "$apt_state/cache/archives/partial"
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    sed 's/^Types:.*/Types: deb deb-src/' "$file" >"$apt_state/sources/${file##*/}"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $file ]] || continue
    sed -n 's/^deb \(.*\)/deb \1\ndeb-src \1/p' "$file" >>"$apt_state/sources/machine.list"
  done
  private_apt update
  touch "$apt_state/updated-by-$$"
}

# Runs "$2..." to build into the prefix $1 unless a finished build is there.
# A build that stopped half-way is started again from nothing.
built_once() {
  local prefix=$1
  shift
  [[ -f $prefix/.complete ]] && return
  echo "== cross-build ${prefix##*/} (once per machine)"
  rm -rf "$prefix" "$prefix.work"
  mkdir -p "$prefix.work"
  # Quiet unless it fails: then its whole output tells why.
  if ! (cd "$prefix.work" && "$@") >"$prefix.log" 2>&1; then
    cat "$prefix.log"
    echo "cross-building ${prefix##*/} failed" >&2
    exit 1
  fi
  rm -rf "$prefix.work" "$prefix.log"
  touch "$prefix/.complete"
}

fetch_source() {  # PACKAGE VERSION: unpacks Debian's source, patches applied, and enters it
  prepare_private_apt
  private_apt source "$1=$2"
  # dpkg-source unpacks into PACKAGE-UPSTREAM, the version without its epoch
  # and Debian revision.
  local upstream=${2#*:}
  upstream=${upstream%-*}
  cd "$1-$upstream" || return 1
}

build_secp256k1() {
  fetch_source libsecp256k1 "$(source_version libsecp256k1-dev)"
  ./autogen.sh
  ./configure -q --host="$host" CC="$cross_cc" --prefix="$secp256k1_prefix" --disable-shared \
    --enable-static --disable-tests --disable-exhaustive-tests --disable-benchmark
  make -s -j"$jobs"
  make -s install
}

build_nettle() {
  fetch_source nettle "$(source_version nettle-dev)"
  ./configure -q --host="$host" CC="$cross_cc" --prefix="$nettle_prefix" --disable-shared \
    --enable-static --disable-public-key --disable-documentation --disable-openssl
  make -s -j"$jobs" libnettle.a
  make -s install-headers install-static install-pkgconfig
}

# libbacktrace is part of GCC's sources, which Debian ships as a .deb holding
# the upstream tarball; only the library and the autoconf helpers beside it
# are unpacked, into gcc/ whatever the tarball's own folder is called.
build_libbacktrace() {
  prepare_private_apt
  private_apt download "gcc-12-source=$gcc_version"
  local deb tarball
  deb=(gcc-12-source_*.deb)
  tarball=$(dpkg-deb -c "${deb[0]}" | awk '{print $6}' |
    grep -E '^\./usr/src/gcc-12/gcc-[0-9.]+(-dfsg)?\.tar\.xz$')
  mkdir gcc
  dpkg-deb --fsys-tarfile "${deb[0]}" | tar -xO "$tarball" |
    tar -xJ -C gcc --strip-components=1 --wildcards --no-wildcards-match-slash \
      '*/libbacktrace' '*/include' '*/config' '*/config.guess' '*/config.sub' \
      '*/install-sh' '*/ltmain.sh' '*/missing' '*/compile' '*/depcomp' \
      '*/mkinstalldirs' '*/move-if-change'
  rm "${deb[0]}"
  mkdir build
  cd build || return 1
  ../gcc/libbacktrace/configure -q --host="$host" CC="$cross_cc" --disable-shared \
    --enable-static
  make -s -j"$jobs"
  # Inside GCC's tree the library is never installed: take what the build
  # made, and the headers a program includes.
  mkdir -p "$backtrace_prefix/lib" "$backtrace_prefix/include"
  cp .libs/libbacktrace.a "$backtrace_prefix/lib/"
  cp ../gcc/libbacktrace/backtrace.h backtrace-supported.h gstdint.h \
    "$backtrace_prefix/include/"
}

build_googletest() {
  cmake -S /usr/src/googletest -B . -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$googletest_prefix" \
    -DBUILD_GMOCK=OFF
  cmake --build . -j"$jobs"
  cmake --install .
  # The JSON library is headers alone: the machine's own, where the cross
  # build looks for packages.
  cp -r /usr/include/nlohmann "$googletest_prefix/include/"
  mkdir -p "$googletest_prefix/share/cmake"
  cp -r /usr/share/cmake/nlohmann_json "$googletest_prefix/share/cmake/"
}

windows_libraries() {
  secp256k1_prefix=$cache/libsecp256k1-$(source_version libsecp256k1-dev)
  nettle_prefix=$cache/nettle-$(source_version nettle-dev)
  gcc_version=$(dpkg-query -W -f='${Version}' gcc-12)
  backtrace_prefix=$cache/libbacktrace-$gcc_version
  googletest_prefix=$cache/googletest-$(dpkg-query -W -f='${Version}' googletest)
  built_once "$secp256k1_prefix" build_secp256k1
  built_once "$nettle_prefix" build_nettle
  built_once "$backtrace_prefix" build_libbacktrace
  built_once "$googletest_prefix" build_googletest
  # The fetched sources and package lists are needed no more.
  rm -rf "$apt_state"
  windows_deps="$secp256k1_prefix;$nettle_prefix;$backtrace_prefix;$googletest_prefix"
}
