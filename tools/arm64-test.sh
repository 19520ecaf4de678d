#!/bin/bash
# Linux arm64 (aarch64) from Debian 12 x86-64, as root: cross-builds
# corvane-keygen and its tests in the arm64 build root (tools/build-root.sh),
# runs every test there under qemu-user but the few that an emulator cannot
# hold; among them the program's hardening, and its keys compared with the
# machine's own build's. Ends with "N passed, M failed".
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$PWD
source tools/build-root.sh
start=$SECONDS
build_root arm64
echo "arm64 build root: ${build_roots[arm64]} ($((SECONDS - start)) s)"

# This machine's own program, which the arm64 build's comparison test holds
# the cross-built one to (the arm64 preset names it).
cmake --preset default >/dev/null
cmake --build --preset default -j2 --target corvane-keygen

echo "== cross-build for arm64"
in_build_root arm64 "$root_dir" cmake --preset arm64 >/dev/null
start=$SECONDS
in_build_root arm64 "$root_dir" cmake --build --preset arm64 -j2
echo "cross-build: $((SECONDS - start)) s"

# ctest runs in the build root; its results file lands in build/, which the
# root sees at the same path.
jobs=2
ctest_runner=(in_build_root arm64 "$root_dir")
source tools/ctest-counts.sh

echo "== every test, under qemu-user"
# The preset leaves out, by the labels they carry beside them, the tests of
# what no program can show under qemu-user, whatever it does.
start=$SECONDS
run_ctest --preset arm64 || true
echo "tests under qemu-user: $((SECONDS - start)) s"

summary_line
((failed == 0))
