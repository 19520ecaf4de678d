#!/bin/bash
# Fresh Debian 12 machine to a full test run: install what is missing, build,
# run every test, then again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then a short run of every fuzz target, then
# build the Debian package, install it and run the black-box tests against
# the installed program, then cross-build for Windows and test that under
# Wine, then cross-build for Linux arm64 and test that under qemu-user, and
# last build the release once and check its SHA256SUMS.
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

echo "== package, install, and test the installed program"
package_start=$SECONDS
bash tools/install-deps.sh --package
# The tests ran above on the same sources.
DEB_BUILD_OPTIONS="nocheck terse parallel=$jobs" bash tools/package.sh build/package
lintian --fail-on error,warning build/package/corvane-keygen_*.deb
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 \
  --reinstall ./build/package/corvane-keygen_*.deb
# The same black-box tests; ctest starts them in the source root, to which the
# package's program names its sources relative.
CORVANE_KEYGEN=/usr/bin/corvane-keygen CORVANE_TRACE_SOURCE_ROOT=. \
  run_ctest --test-dir build/test \
  -R '^(KeygenBinary|CliBinary|CliTerminal|TraceBinary|KeygenResidue|KeygenProtection|KeygenPressure|KeygenStop)\.'
# Built with Debian's flags as well as our own: still hardened.
bash tools/check-hardening.sh /usr/bin/corvane-keygen \
  build/package/corvane-keygen/obj-*/compile_commands.json
echo "package step: $((SECONDS - package_start)) s"

echo "== Windows x86-64: cross-build, and test under Wine"
windows_start=$SECONDS
log=$(mktemp)
bash tools/windows-test.sh | tee "$log"
passed=$((passed + $(sed -n 's/^\([0-9]*\) passed, 0 failed$/\1/p' "$log")))
rm -f "$log"
echo "Windows step: $((SECONDS - windows_start)) s"

echo "== Linux arm64: cross-build, and test under qemu-user"
arm64_start=$SECONDS
log=$(mktemp)
bash tools/arm64-test.sh | tee "$log"
passed=$((passed + $(sed -n 's/^\([0-9]*\) passed, 0 failed$/\1/p' "$log")))
rm -f "$log"
echo "arm64 step: $((SECONDS - arm64_start)) s"

echo "== the release: every artefact and SHA256SUMS"
release_start=$SECONDS
# A release is made of a commit alone; with changes in the tree there is
# nothing to release, and the step says so rather than pass.
if [[ -n $(git status --porcelain --untracked-files=normal) ]]; then
  echo "release step NOT RUN: the work tree has changes"
else
  bash tools/release.sh build/dist
  (cd build/dist && sha256sum -c SHA256SUMS)
  lintian --fail-on error,warning build/dist/*.deb
  passed=$((passed + 1))
fi
echo "release step: $((SECONDS - release_start)) s"

echo "$passed passed, 0 failed"
