# shellcheck shell=bash
# Sourced by tools/windows-test.sh: cross-builds corvane-keygen.exe and its
# tests with MinGW-w64 into build/windows, against the libraries in
# windows_deps (the preset "windows"), with ctest running each test program through Wine.
windows_build() {
  echo "== cross-build for Windows x86-64"
  # The preset takes the libraries and the Wine prefix from the environment.
  OLMET_WINDOWS_DEPS=$windows_deps cmake --preset windows >/dev/null
  cmake --build --preset windows -j"$jobs"
}
