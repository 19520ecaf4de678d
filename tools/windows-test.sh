#!/bin/bash
# Windows x86-64 from Debian 12, as root: installs what is missing,
# cross-builds libsecp256k1, Nettle, libbacktrace and GoogleTest from Debian's
# own sources (once per machine and version, kept outside the repository),
# cross-builds corvane-keygen.exe and its tests with MinGW-w64, and runs them
# under Wine. Ends with "N passed, M failed".
#
# Usage: tools/windows-test.sh [--libraries]
#   --libraries  only makes sure the libraries are built, and prints the
#                list of their prefixes (OLMET_WINDOWS_DEPS) as the last line
#
#   OLMET_WINDOWS_CACHE  where the built libraries and the Wine prefix are
#                        kept (default /var/cache/olmet-windows)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
bash tools/install-deps.sh --windows

host=x86_64-w64-mingw32
cache=${OLMET_WINDOWS_CACHE:-/var/cache/olmet-windows}
wine=/usr/lib/wine/wine64
toolchain=$root/cmake/mingw-w64.cmake
cross_cc=$host-gcc-posix
mkdir -p "$cache"

# The same versions as the Linux build's libraries and tools. A library's
# -dev package can be installed once per architecture: the machine's own is
# the one meant.
source_version() { dpkg-query -W -f='${source:Version}' "$1:$(dpkg --print-architecture)"; }
secp256k1_prefix=$cache/libsecp256k1-$(source_version libsecp256k1-dev)
nettle_prefix=$cache/nettle-$(source_version nettle-dev)
gcc_version=$(dpkg-query -W -f='${Version}' gcc-12)
backtrace_prefix=$cache/libbacktrace-$gcc_version
googletest_version=$(dpkg-query -W -f='${Version}' googletest)
googletest_prefix=$cache/googletest-$googletest_version
wine_prefix=$cache/wine-$(dpkg-query -W -f='${Version}' wine64)

# apt with a state of its own: the machine's archives, plus their source
# entries, while its own configuration and package lists stay as they are.
apt_state=$cache/apt
private_apt() {
  apt-get -qq -o Dir::Etc::SourceList=/dev/null \
    -o Dir::Etc::SourceParts="$apt_state/sources" \
    -o Dir::State::Lists="$apt_state/lists" -o Dir::Cache="$apt_state/cache" "$@"
}
prepare_private_apt() {
  # Once per run of this script; each build runs in a subshell of its own.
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

fetch_source() {  # package version: unpacks Debian's source, patches applied
  prepare_private_apt
  private_apt source "$1=$2"
  cd "$(find . -mindepth 1 -maxdepth 1 -type d | head -n1)"
}

build_secp256k1() {
  fetch_source libsecp256k1 "$(source_version libsecp256k1-dev)"
  ./autogen.sh
  ./configure -q --host=$host CC=$cross_cc --prefix="$secp256k1_prefix" --disable-shared \
    --enable-static --disable-tests --disable-exhaustive-tests --disable-benchmark
  make -s -j"$jobs"
  make -s install
}

build_nettle() {
  fetch_source nettle "$(source_version nettle-dev)"
  ./configure -q --host=$host CC=$cross_cc --prefix="$nettle_prefix" --disable-shared \
    --enable-static --disable-public-key --disable-documentation --disable-openssl
  make -s -j"$jobs" libnettle.a
  make -s install-headers install-static install-pkgconfig
}

# libbacktrace is part of GCC's sources, which Debian ships as a .deb holding
# the upstream tarball; only the library and the autoconf helpers beside it
# are unpacked.
build_libbacktrace() {
  prepare_private_apt
  private_apt download "gcc-12-source=$gcc_version"
  local tarball
  tarball=$(dpkg-deb -c gcc-12-source_*.deb | awk '{print $6}' |
    grep -E '^\./usr/src/gcc-12/gcc-[0-9.]+(-dfsg)?\.tar\.xz$')
  dpkg-deb --fsys-tarfile gcc-12-source_*.deb | tar -xO "$tarball" |
    tar -xJ --wildcards --no-wildcards-match-slash '*/libbacktrace' '*/include' \
      '*/config' '*/config.guess' '*/config.sub' '*/install-sh' '*/ltmain.sh' \
      '*/missing' '*/compile' '*/depcomp' '*/mkinstalldirs' '*/move-if-change'
  rm gcc-12-source_*.deb
  mkdir build
  cd build
  ../gcc-*/libbacktrace/configure -q --host=$host CC=$cross_cc --disable-shared \
    --enable-static
  make -s -j"$jobs"
  # Inside GCC's tree the library is never installed: take what the build
  # made, and the headers a program includes.
  mkdir -p "$backtrace_prefix/lib" "$backtrace_prefix/include"
  cp .libs/libbacktrace.a "$backtrace_prefix/lib/"
  cp ../gcc-*/libbacktrace/backtrace.h backtrace-supported.h gstdint.h \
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

built_once "$secp256k1_prefix" build_secp256k1
built_once "$nettle_prefix" build_nettle
built_once "$backtrace_prefix" build_libbacktrace
built_once "$googletest_prefix" build_googletest
# The fetched sources and package lists are needed no more.
rm -rf "$apt_state"
deps="$secp256k1_prefix;$nettle_prefix;$backtrace_prefix;$googletest_prefix"
if [[ ${1:-} == --libraries ]]; then
  echo "$deps"
  exit 0
fi

# A quiet Wine prefix, kept with the libraries: no Mono or Gecko installer,
# no debugger started on a crash, no window.
export WINEPREFIX=$wine_prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f $WINEPREFIX/.complete ]]; then
  echo "== Wine prefix (once per machine)"
  rm -rf "$WINEPREFIX"
  "$wine" wineboot --init >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
  touch "$WINEPREFIX/.complete"
fi

# One Wine server for every run from here on, test discovery in the build
# included: a start then costs a tenth of a second instead of one or more.
# (A server already running for the prefix serves as well.)
/usr/lib/wine/wineserver -p 2>/dev/null || true
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
# The first program in a prefix starts Wine's services, which live on with
# the server and would hold a test's output pipes open: they start here.
"$wine" wineboot </dev/null >/dev/null 2>&1

echo "== cross-build for Windows x86-64"
cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DOLMET_WINDOWS_DEPS="$deps" \
  -DOLMET_WINE="$wine" -DOLMET_WINEPREFIX="$WINEPREFIX" \
  -DOLMET_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/windows -j"$jobs"

passed=0
failed=0
run_ctest() {  # ctest's own summary, and running counts for the last line
  local log counts
  log=$(mktemp)
  ctest "$@" -j"$jobs" --output-on-failure | tee "$log" || true
  counts=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$log")
  rm -f "$log"
  if [[ -z $counts ]]; then
    echo "ctest gave no summary" >&2
    failed=$((failed + 1))
    return
  fi
  passed=$((passed + ${counts#* } - ${counts% *}))
  failed=$((failed + ${counts% *}))
}

echo "== unit tests and the launcher, under Wine"
run_ctest --test-dir build/windows

echo "== the black-box tests, from the Linux side, against the .exe under Wine"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/test -j"$jobs" --target corvane_keygen_test
# Each of these needs what only a Linux parent or the Linux build has; the
# launcher above covers the first two for Windows.
linux_only=(
  'CliBinary\.InvocationNameComesFromArgumentZero'     # argument zero of our choosing
  'CliBinary\.ValueBytesThatAreNotUtf8AreRefused'      # argument bytes that are not UTF-8
  'KeygenBinary\.FileSizeLimitFailsWritesLikeAnyOtherFailure'  # RLIMIT_FSIZE
  'KeygenBinary\.AClosedStreamDiscardsWhateverDevNullIs'  # a mount namespace
  # Wine hands a descriptor open for reading over as an invalid handle, which
  # is an absent stream's; Windows' own read-only handle fails with 5.
  'KeygenBinary\.AStandardOutputThatCannotBeWrittenIsAFailedWrite'
  'TraceBinary\.LoadsTheSymboliserOnlyForATrace'       # libdw
  'TraceBinary\.NeverLoadsTheDownloadClientNorReachesItsServers'  # libdw
  'TraceBinary\.FramesGiveNoEntriesWhenLibdwCannotBeLoaded'  # libdw
  'TraceBinary\.ShortOfMemoryTheReportStaysWhole'      # RLIMIT_AS
)
excluded=$(IFS='|'; echo "^(${linux_only[*]})\$")
CORVANE_KEYGEN=$root/build/windows/olmet-utils/src/bin/corvane-keygen/corvane-keygen.exe \
CORVANE_KEYGEN_WINE=$wine \
  run_ctest --test-dir build/test -R '^(KeygenBinary|CliBinary|TraceBinary)\.' -E "$excluded"

echo "== the unit test that needs a console, on a pseudo-terminal"
# Wine makes a console only for a program on a terminal.
if script -qec "$wine build/windows/olmet-utils/src/process/olmet_process_test.exe \
     --gtest_filter='WindowsConsole.*' --gtest_color=no" /dev/null >"$root/build/windows/console.log" 2>&1; then
  echo "WindowsConsole.EscapeSequencesBecomeTextAttributes: passed"
  passed=$((passed + 1))
else
  echo "WindowsConsole.EscapeSequencesBecomeTextAttributes: FAILED (build/windows/console.log)"
  failed=$((failed + 1))
fi

echo "== the program on a terminal, as the screen shows it"
# Wine's console host rewrites what reaches the terminal (cursor movements,
# colour sequences of its own), so these compare the screen that tmux holds,
# with its attributes, not bytes.
exe=$root/build/windows/olmet-utils/src/bin/corvane-keygen/corvane-keygen.exe
tmux=(tmux -L olmet-windows-test)
screen_of() {  # ARGS...: the screen once the .exe ran with ARGS (quoted for a shell)
  "${tmux[@]}" kill-server 2>/dev/null || true
  "${tmux[@]}" new-session -d -x 200 -y 50 \
    "LC_ALL=C.UTF-8 $wine $exe $*; echo '<exit' \$?'>'; sleep 60"
  local screen=
  for _ in $(seq 150); do
    screen=$("${tmux[@]}" capture-pane -p -e)
    [[ $screen == *'<exit '* ]] && break
    sleep 0.2
  done
  "${tmux[@]}" kill-server
  printf '%s\n' "$screen"
}
screen_check() {  # NAME SCREEN LINE...: each LINE is a whole line of the screen
  local name=$1 screen=$2 line
  shift 2
  for line in "$@"; do
    if ! grep -qxF -- "$line" <<<"$screen"; then
      echo "screen: $name: FAILED; no line $(printf '%q' "$line") on:"
      cat -v <<<"$screen"
      failed=$((failed + 1))
      return
    fi
  done
  echo "screen: $name: passed"
  passed=$((passed + 1))
}
e=$'\e'
screen_check "help on a console is styled" "$(screen_of -h)" \
  "${e}[1;4mUsage:${e}[0m${e}[39m${e}[49m ${e}[1mcorvane-keygen.exe${e}[0m${e}[39m${e}[49m [OPTIONS] ${e}[1m--network${e}[0m${e}[39m${e}[49m <NETWORK>" \
  '<exit 0>'
screen_check "NO_COLOR leaves it plain" "$(NO_COLOR=1 screen_of -h)" \
  'Usage: corvane-keygen.exe [OPTIONS] --network <NETWORK>' \
  '      --count <COUNT>      How many keys to generate [default: 1]' \
  '<exit 0>'
# Beyond the ANSI code page: arguments arrive, and text leaves, as UTF-16.
word=$'K\xc3\xa9\xd0\x96'
screen_check "a usage error shows its argument as typed" \
  "$(NO_COLOR=1 screen_of --network testnet "$word")" \
  "error: unexpected argument '$word' found" \
  '<exit 2>'
screen_check "a key on a console, line by line" \
  "$(screen_of --network testnet --secret 0000000000000000000000000000000000000000000000000000000000000001)" \
  'network:      Testnet' \
  'address:      nmH2sBPxwa1KyUGqPf37WMsk9ZQrWM7uZ67' \
  'private key:  cMahea7zqjxrtgAbB7LSGbcQUr1uX1ojuat9jZodMN87JcbXMTcA' \
  'secret (hex): 0000000000000000000000000000000000000000000000000000000000000001' \
  'Keep the private key. It is the only way to spend what is paid to the address, and nothing else in Corvane holds a copy.' \
  '<exit 0>'

# Ctrl+C on the console ends the run after the key being written, with the
# status of a console's Ctrl+C (0xC000013A, whose low byte a Linux parent
# sees): the line before the status is a whole key's last.
"${tmux[@]}" kill-server 2>/dev/null || true
"${tmux[@]}" new-session -d -x 200 -y 50 \
  "LC_ALL=C.UTF-8 $wine $exe --network testnet --count 100000000; echo '<exit' \$?'>'; sleep 60"
sleep 3
"${tmux[@]}" send-keys C-c
for _ in $(seq 100); do
  screen=$("${tmux[@]}" capture-pane -p)
  [[ $screen == *'<exit '* ]] && break
  sleep 0.2
done
"${tmux[@]}" kill-server
if grep -B1 -x '<exit 58>' <<<"$screen" | head -n1 |
   grep -qxE 'secret \(hex\): [0-9a-f]{64}'; then
  echo "screen: Ctrl+C ends after a whole key: passed"
  passed=$((passed + 1))
else
  echo "screen: Ctrl+C ends after a whole key: FAILED; the screen was:"
  cat -v <<<"$screen"
  failed=$((failed + 1))
fi

# The same Ctrl+C reaches the reader of a pipeline, which ends: the write
# that then fails is part of the stop, and the run ends with the Ctrl+C's
# status, not in a crash report.
"${tmux[@]}" kill-server 2>/dev/null || true
"${tmux[@]}" new-session -d -x 200 -y 50 \
  "bash -c 'LC_ALL=C.UTF-8 $wine $exe --network testnet --count 100000000 | cat >/dev/null; echo \"<exit \${PIPESTATUS[0]}>\"'; sleep 60"
sleep 3
"${tmux[@]}" send-keys C-c
for _ in $(seq 100); do
  screen=$("${tmux[@]}" capture-pane -p)
  [[ $screen == *'<exit '* ]] && break
  sleep 0.2
done
"${tmux[@]}" kill-server
# The terminal echoes the ^C on the line of the status.
if grep -qE '(^|\^C)<exit 58>$' <<<"$screen" && ! grep -q 'panicked' <<<"$screen"; then
  echo "screen: Ctrl+C on a pipeline ends by the Ctrl+C: passed"
  passed=$((passed + 1))
else
  echo "screen: Ctrl+C on a pipeline ends by the Ctrl+C: FAILED; the screen was:"
  cat -v <<<"$screen"
  failed=$((failed + 1))
fi

echo "$passed passed, $failed failed"
((failed == 0))
