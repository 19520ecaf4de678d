#!/bin/bash
# Fresh Debian 12 machine to a full test run: install what is missing, build,
# run every test, then again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh --test
jobs=$(nproc)

echo "== build and test"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/test -j"$jobs"
passed=0
run_ctest() {  # ctest's own summary, and a running count for the last line
  local log
  log=$(mktemp)
  ctest "$@" -j"$jobs" --output-on-failure | tee "$log"
  passed=$((passed + $(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log")))
  rm -f "$log"
}
run_ctest --test-dir build/test
bash tools/check-hardening.sh build/test/olmet-utils/src/bin/corvane-keygen/corvane-keygen \
  build/test/compile_commands.json

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DOLMET_SANITIZE=ON -DOLMET_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/sanitize -j"$jobs"
# The allocation-failure test needs malloc to return null rather than have
# the sanitizer stop the process first.
ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest --test-dir build/sanitize

echo "== fuzz the readers of outside input and the stack-trace layout"
bash olmet-utils/fuzz/run-fuzz.sh "${FUZZ_SECONDS:-20}" build/fuzz

echo "$passed passed, 0 failed"
