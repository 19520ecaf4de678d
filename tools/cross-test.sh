#!/bin/bash
# Linux on another Debian architecture from Debian 12 x86-64, as root:
# cross-builds corvane-keygen and its tests in that architecture's build
# root (tools/build-root.sh), runs every test there under qemu-user but the
# few that an emulator cannot hold; among them the program's hardening, and
# its keys compared with the machine's own build's, which must have run.
# Ends with "N passed, M failed". Its results are the folder ARCH-test of
# build/results.
#
#   tools/cross-test.sh ARCH   ARCH: a root of tools/build-root.sh and a
#                              configure, build and test preset of that
#                              name (arm64, armhf, s390x)
#   JOBS  build and test jobs (default: every core)
set -euo pipefail
if (($# != 1)); then
  echo "usage: tools/cross-test.sh ARCH" >&2
  exit 2
fi
arch=$1
cd "$(dirname "$0")/.."
root_dir=$PWD
source tools/build-root.sh
jobs=${JOBS:-$(nproc)}
start=$SECONDS
build_root "$arch"
echo "$arch build root: ${build_roots[$arch]} ($((SECONDS - start)) s)"

# This machine's own program, which the cross build's comparison test holds
# the cross-built one to (the preset names it).
cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs" --target corvane-keygen

echo "== cross-build for $arch"
in_build_root "$arch" "$root_dir" cmake --preset "$arch" >/dev/null
start=$SECONDS
in_build_root "$arch" "$root_dir" cmake --build --preset "$arch" -j"$jobs"
echo "cross-build: $((SECONDS - start)) s"

# ctest runs in the build root; its results file lands in build/, which the
# root sees at the same path.
ctest_runner=(in_build_root "$arch" "$root_dir")
results_name=$arch-test
source tools/ctest-counts.sh

echo "== every test, under qemu-user"
# The preset leaves out, by the labels they carry beside them, the tests of
# what no program can show under qemu-user, whatever it does.
start=$SECONDS
run_ctest --preset "$arch" || true
echo "tests under qemu-user: $((SECONDS - start)) s"

# The comparison with this machine's keys is what says the architecture's
# byte order and word size change no byte of output: a preset that lost its
# reference program would leave it out without a failure.
junit=$(ls "$results_dir"/ctest.*.xml 2>/dev/null | head -n1 || true)
if [[ -n $junit ]] &&
   in_build_root "$arch" "$root_dir" ctest --preset "$arch" -R '^ComparePrograms\.' \
     --show-only=json-v1 | python3 tools/build_records.py junit-ran "$junit"; then
  record_check "$arch: the keys were compared with this machine's build" 0
else
  record_check "$arch: the keys were compared with this machine's build" 1 \
    "the comparison was skipped or left out (named above)"
fi

summary_line
((failed == 0))
