#!/bin/bash
# Windows x86-64 from Debian 12, as root: installs what is missing,
# cross-builds the libraries from Debian's own sources
# (tools/windows-libraries.sh), cross-builds corvane-keygen.exe and its tests
# with MinGW-w64 (windows-build.sh), and runs them under Wine
# (windows-wine-prefix.sh, windows-tests.sh). Ends with "N passed, M failed".
#
# Usage: tools/windows-test.sh [--libraries | --environment]
#   --libraries    only makes sure the libraries are built, and prints the
#                  list of their prefixes (OLMET_WINDOWS_DEPS) as the last line
#   --environment  the libraries and the Wine prefix made sure of, prints
#                  OLMET_WINDOWS_DEPS=... and WINEPREFIX=... as the last two
#                  lines: what the preset "windows" takes from the environment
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
export OLMET_WINE_LOADER=$wine
toolchain=$root/cmake/mingw-w64.cmake
cross_cc=$host-gcc-posix
mkdir -p "$cache"

source tools/windows-libraries.sh
windows_libraries
if [[ ${1:-} == --libraries ]]; then
  echo "$windows_deps"
  exit 0
fi
if [[ ${1:-} == --environment ]]; then
  source tools/windows-wine-prefix.sh
  wine_prefix
  echo "OLMET_WINDOWS_DEPS=$windows_deps"
  echo "WINEPREFIX=$WINEPREFIX"
  exit 0
fi

source tools/ctest-counts.sh
source tools/windows-wine-prefix.sh
source tools/windows-build.sh
source tools/windows-tests.sh

wine_prefix
wine_server
windows_build
windows_unit_tests
windows_blackbox_tests

summary_line
((failed == 0))
