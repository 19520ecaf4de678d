# shellcheck shell=bash
# Sourced by tools/windows-test.sh: cross-builds corvane-keygen.exe and its
# tests with MinGW-w64 into build/windows, against the libraries in
# windows_deps, with ctest running each test program through Wine.
windows_build() {
  echo "== cross-build for Windows x86-64"
  cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DOLMET_WINDOWS_DEPS="$windows_deps" \
    -DOLMET_WINE="$wine_logged" -DOLMET_WINEPREFIX="$WINEPREFIX" \
    -DOLMET_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build build/windows -j"$jobs"
}
