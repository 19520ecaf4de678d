#!/bin/bash
# Linux arm64 (aarch64) from Debian 12 x86-64, as root: cross-builds
# corvane-keygen and its tests in the arm64 build root (tools/arm64-root.sh),
# runs every test there under qemu-user but the few that an emulator cannot
# hold, checks the program's hardening, and compares its keys with the
# machine's own build. Ends with "N passed, M failed".
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$PWD
source tools/arm64-root.sh
start=$SECONDS
arm64_root
echo "arm64 build root: $arm64_root ($((SECONDS - start)) s)"

echo "== cross-build for arm64"
in_arm64_root "$root_dir" cmake --preset arm64 >/dev/null
start=$SECONDS
in_arm64_root "$root_dir" cmake --build --preset arm64 -j2
echo "cross-build: $((SECONDS - start)) s"

# ctest runs in the build root; its results file lands in build/, which the
# root sees at the same path.
jobs=2
ctest_runner=(in_arm64_root "$root_dir")
source tools/ctest-counts.sh

echo "== every test, under qemu-user"
# What no program can show under qemu-user, whatever it does: each is a
# test that passes on the machine's own build.
emulator_limits=(
  # qemu adds "qemu: uncaught target signal 6 (Aborted) - core dumped" to
  # standard error whenever the program ends by abort (no core is written:
  # KeygenStop.AnAbortLeavesNoCoreFile runs), and these compare that stream
  # byte for byte.
  'StackOverflowDeathTest\.EndsWithANoticeAndAnAbort'
  'AllocationFailureDeathTest\.NamesTheSizeAndAborts'
  'FatalErrorDeathTest\.WritesTheCrashReportAndAborts'
  'KeygenBinary\.FailedKeyWriteIsACrashAfterWholeLines'
  'KeygenBinary\.FileSizeLimitFailsWritesLikeAnyOtherFailure'
  'TraceBinary\.CrashReportCarriesTheSection'
  'KeygenBinary\.AStandardOutputThatCannotBeWrittenIsAFailedWrite'
  # Likewise "qemu: uncaught target signal 11 (Segmentation fault)" and
  # signal 7 when the program ends by a fault signal sent from outside.
  'KeygenStop\.AFaultSignalSentFromOutsideEndsTheRunByIt'
  # /proc/PID/cmdline and the [heap] of /proc/PID/smaps are qemu's own, and
  # so are the locked ranges of /proc/PID/smaps.
  'KeygenProtection\.TheArgumentIsHiddenAndTheMemoryLockedWhileARunLives'
  'KeygenProtection\.TheSecretIsHiddenBeforeAnyTextIsWritten'
  'KeygenProtection\.TheKeyBeingWrittenIsOnLockedPagesWhateverTheAllocatorIsTold'
  # The test's child cannot make a private mount namespace in the build root
  # under qemu (it ends with 127 before the program starts).
  'KeygenBinary\.AClosedStreamDiscardsWhateverDevNullIs'
  # qemu-user has no ptrace for its guest: PTRACE_TRACEME fails, and the
  # test's child never reaches the program.
  'KeygenResidue\.JsonKeyLeavesNoCopyAtExit'
  # RLIMIT_AS limits qemu and its reservations, not the program's heap: no
  # limit leaves the program short of memory part-way.
  'TraceBinary\.ShortOfMemoryTheReportStaysWhole'
  'KeygenPressure\.EveryLimitGivesTheWholeKeyOrTheAllocationFailure'
  # The stack limit is qemu's, which gives its guest a stack of its own
  # size: the program never overflows at start.
  'KeygenPressure\.AStackOverflowAtStartGetsTheNotice'
)
excluded=$(IFS='|'; echo "^(${emulator_limits[*]})\$")
start=$SECONDS
run_ctest --preset arm64 -E "$excluded" || true
echo "tests under qemu-user: $((SECONDS - start)) s"

echo "== hardening of the arm64 program"
if in_arm64_root "$root_dir" bash tools/check-hardening.sh \
     build/arm64/olmet-utils/src/bin/corvane-keygen/corvane-keygen \
     build/arm64/compile_commands.json; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

echo "== the same keys as the machine's own build"
cmake --preset default >/dev/null
cmake --build --preset default -j2 --target corvane-keygen
if in_arm64_root "$root_dir" bash tools/compare-programs.sh \
     build/test/olmet-utils/src/bin/corvane-keygen/corvane-keygen \
     build/arm64/olmet-utils/src/bin/corvane-keygen/corvane-keygen; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

summary_line
((failed == 0))
