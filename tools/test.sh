#!/bin/bash
# Fresh Debian 12 machine to a full test run: install what is missing, build,
# run every test, then again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then every test program under Valgrind's
# memcheck, then a short run of every fuzz target, then build the Debian
# package, install it and run the black-box tests against
# the installed program, here and in a Debian 13 root, then cross-build for
# Windows and test that under Wine, then cross-build for Linux arm64, s390x
# and armhf and test each under qemu-user, then build for Linux i686 and
# test that natively, then the fully static program where its users run it,
# then each Linux architecture's own kernel in a full-system emulator, and
# last build the release once and check its SHA256SUMS.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh --test
jobs=$(nproc)

# Each step's time, for the CI's budget: printed as the next one begins.
step_name='' step_start=$SECONDS
step() {
  [[ -z $step_name ]] || echo "$step_name step: $((SECONDS - step_start)) s"
  step_name=$1 step_start=$SECONDS
  [[ -z $step_name ]] || echo "== $step_name"
}
step "build and test"
# Each configuration, and the environment its tests need, is a preset of
# CMakePresets.json: what runs here is what `ctest --preset` runs by hand.
cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs"
# Every result of the run is a JUnit file under build/results, one folder for
# each script, and the closing line counts them all (tools/ctest-counts.sh).
export OLMET_RESULTS_DIR=$PWD/build/results
rm -rf "$OLMET_RESULTS_DIR"
source tools/ctest-counts.sh
results_scope=$OLMET_RESULTS_DIR
# A step that fails ends the run, with the counts so far.
stop() {
  summary_line
  exit 1
}
tests() {
  run_ctest "$@" || stop
}
# SCRIPT [ARG...]: runs a script that keeps its results beside ours; a
# failing status that no result of it shows is a failure of its own.
step_script() {
  local folder
  folder=$(basename "$1" .sh)
  # One script for every cross architecture, its results by architecture.
  [[ $folder != cross-test ]] || folder=$2-test
  bash "$@" && return
  local before
  before=$(python3 tools/build_records.py junit-total "$OLMET_RESULTS_DIR/$folder" |
             cut -d' ' -f2) || before=0
  ((before > 0)) || record_check "$*" 1 "ended with a failure that no result of it shows"
  stop
}
# (The suite's Hardening.OurUnitsAndTheProgram checks this build's flags.)
tests --preset all

step "build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j"$jobs"
tests --preset sanitize

step "every test program under Valgrind's memcheck, and the programs they start"
# The build of the first step, whose tests ran above: here for memory errors
# and leaks in every process.
step_script tools/memcheck.sh

step "fuzz the readers of outside input and the stack-trace layout"
bash olmet-utils/fuzz/run-fuzz.sh "${FUZZ_SECONDS:-20}" build/fuzz

step "package, install, and test the installed program"
bash tools/install-deps.sh --package
# The tests ran above on the same sources.
DEB_BUILD_OPTIONS="nocheck terse parallel=$jobs" bash tools/package.sh build/package
lintian --fail-on error,warning build/package/corvane-keygen_*.deb
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 \
  --reinstall ./build/package/corvane-keygen_*.deb
# The same black-box tests, every one by its label, so that a new suite is
# never left out (the preset names the program and where its sources are).
tests --preset installed
# Built with Debian's flags as well as our own: still hardened (the suite's
# hardening test, given the installed program and the package's build).
tests --preset installed-hardening

step "Debian 13: install the package, and test the installed program there"
# The package just built, in a cached Debian 13 root: its newer C library
# makes calls of its own.
step_script tools/trixie-test.sh

step "Windows x86-64: cross-build, and test under Wine"
step_script tools/windows-test.sh
# Each row of the protection table, whose full run is kept out of the run for
# its time, still edits code that is there and names tests and files that
# the two builds have (no rebuild).
if python3 tools/protection-mutants.py --check linux=build/test windows=build/windows; then
  record_check "the protection table matches the code and the builds" 0
else
  record_check "the protection table matches the code and the builds" 1 \
    "tools/protection-mutants.py --check names the rows"
  stop
fi

step "Linux arm64: cross-build, and test under qemu-user"
step_script tools/cross-test.sh arm64

# Big-endian and 64-bit: the byte order of every word the program and its
# tests take apart.
step "Linux s390x: cross-build, and test under qemu-user"
step_script tools/cross-test.sh s390x

# 32-bit ARM: a 32-bit word and size_t off x86, and ARM's own unwinding
# tables for the stack traces.
step "Linux armhf: cross-build, and test under qemu-user"
step_script tools/cross-test.sh armhf

step "Linux i686: build, and test natively on this machine's kernel"
# Its programs run under the kernel's own 32-bit entry, which applies the
# filter as a 32-bit machine's kernel does: every test, confinement included.
step_script tools/i686-test.sh

step "the fully static program of every machine: on Debian 11, in an empty root, natively (i686) and under qemu-user"
# The black-box suites against it, but those that need a dynamic loader (run
# above against the dynamic build, which carries the same filter).
step_script tools/static-test.sh

step "armhf, armel, ppc64el, s390x, riscv64 and arm64 under their own Linux kernels, in qemu-system"
# qemu-user applies no seccomp filter: the static programs' confinement,
# stops and reports, and each dynamic build's confinement test, under Debian's
# kernel of each architecture (armel's under armhf's).
step_script tools/system-test.sh

step "the release: every artefact and SHA256SUMS"
# A release is made of a commit alone; with changes in the tree there is
# nothing to release, and the step says so rather than pass.
if [[ -n $(git status --porcelain --untracked-files=normal) ]]; then
  echo "release step NOT RUN: the work tree has changes"
else
  # Signed with a key made for this run alone and thrown away after it, and
  # checked as a user checks a download, against that key alone.
  release_key=$(mktemp -d)
  ssh-keygen -q -t ed25519 -N '' -C "test run" -f "$release_key/key"
  echo "test-run@olmet-utils.example $(cat "$release_key/key.pub")" >"$release_key/signers"
  OLMET_RELEASE_KEY=$release_key/key bash tools/release.sh build/dist
  (cd build/dist && sha256sum -c SHA256SUMS)
  verified=0
  bash tools/verify-release.sh build/dist "$release_key/signers" || verified=$?
  rm -rf "$release_key"
  record_check "the signed release verifies as a download" "$verified" \
    "tools/verify-release.sh refused it"
  ((verified == 0)) || stop
  # One commit, one .deb: the package step built this same clean tree with
  # tools/package.sh, as the README's Install section does, and whoever
  # checks a released package that way must get the release's bytes.
  if ! cmp build/package/corvane-keygen_*_amd64.deb build/dist/corvane-keygen_*_amd64.deb; then
    echo "FAIL: the package step's .deb is not the release's amd64 .deb"
    sha256sum build/package/corvane-keygen_*_amd64.deb build/dist/corvane-keygen_*_amd64.deb
    record_check "the package step's .deb is the release's" 1 "the bytes differ"
    stop
  fi
  record_check "the package step's .deb is the release's" 0
  lintian --fail-on error,warning build/dist/*.deb
  # The arm64 package's program, built with Debian's flags as well as ours:
  # still hardened, and the same keys as the x86-64 build's.
  source tools/build-root.sh
  build_root arm64
  rm -rf build/dist-arm64
  dpkg-deb -x build/dist/corvane-keygen_*_arm64.deb build/dist-arm64
  # The arm64 build's own tests of both, given the package's program and
  # build (the preset arm64-release).
  ctest_runner=(in_build_root arm64 "$PWD")
  tests --preset arm64-release
  ctest_runner=()
fi
step ""

summary_line
