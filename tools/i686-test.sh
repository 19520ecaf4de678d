#!/bin/bash
# Linux i686 on Debian 12 x86-64, as root: builds corvane-keygen and its
# tests in the i386 build root (tools/build-root.sh), whose programs this
# machine's kernel runs natively, through its 32-bit system-call entry, and
# applies the program's seccomp filter to as a 32-bit machine's kernel does.
# Runs every test there (preset i686): the confinement suites and the
# constant-time check under Valgrind among them, each of which must have run,
# none skipped; the hardening of the i686 program; and its keys compared with
# the x86-64 build's (the fully static one, which runs in any root). Then the
# black-box suites against the fully static i686 program of the release
# (preset static-i686) there.
# Ends with "N passed, M failed".
#
#   JOBS  build and test jobs (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$PWD
source tools/build-root.sh
jobs=${JOBS:-$(nproc)}
start=$SECONDS
build_root i386
echo "i386 build root: ${build_roots[i386]} ($((SECONDS - start)) s)"

# The x86-64 program that the i686 build's comparison test holds it to (the
# i686 preset names it).
cmake --preset static >/dev/null
cmake --build --preset static -j"$jobs"

echo "== build for i686"
start=$SECONDS
in_build_root i386 "$root_dir" cmake --preset i686 >/dev/null
in_build_root i386 "$root_dir" cmake --build --preset i686 -j"$jobs"
echo "build: $((SECONDS - start)) s"

# ctest runs in the build root; its results file lands in build/, which the
# root sees at the same path.
ctest_runner=(in_build_root i386 "$root_dir")
source tools/ctest-counts.sh

echo "== every test, natively"
start=$SECONDS
run_ctest --preset i686 || true
echo "tests: $((SECONDS - start)) s"

# A test that skips passes the run: those that need the kernel's filter or
# Valgrind's constant-time check are what this machine shows of 32-bit x86,
# and each must have run here.
junit=$(ls "$results_dir"/ctest.*.xml 2>/dev/null | head -n1 || true)
if [[ -n $junit ]] &&
   in_build_root i386 "$root_dir" ctest --preset i686 -L '^(needs-seccomp|constant-time)$' \
     --show-only=json-v1 | python3 tools/build_records.py junit-ran "$junit"; then
  record_check "i686: the confinement and constant-time tests ran" 0
else
  record_check "i686: the confinement and constant-time tests ran" 1 \
    "some were skipped or left out (named above)"
fi

# The black-box suites against the fully static i686 program, as released,
# there (all but those that reach into a program through its dynamic
# loader, which ran against the dynamic build above); its hardening and its
# keys are checked with the other static programs' (tools/static-test.sh).
echo "== the fully static i686 program"
in_build_root i386 "$root_dir" cmake --preset static-i686 >/dev/null
in_build_root i386 "$root_dir" cmake --build --preset static-i686 -j"$jobs"
run_ctest --preset static-i686 || true

summary_line
((failed == 0))
