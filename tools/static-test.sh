#!/bin/bash
# The fully static program (presets static, static-arm64 and static-i686)
# where its users run it, as root on Debian 12 x86-64: builds it for x86-64
# here, for arm64 in the arm64 build root and for i686 in the i386 one
# (tools/build-root.sh), checks that each is
# hardened and needs nothing, runs the black-box suites against the x86-64
# one (preset static: all but the tests that reach into the program through
# a dynamic loader, which run against the dynamic build of the same sources),
# then, in a Debian 11 (bullseye) root, whose C library (2.31) is older than
# the one it was built with, and in an empty root that holds nothing but the
# program, checks that it makes the same bytes as the machine's own (dynamic)
# build for every vector of the tests and re-derives its random keys, and
# that its stack traces name our frames there (neither root has /proc
# mounted); the same of the arm64 program under qemu-user; and the keys of
# the i686 one, which this machine's kernel runs natively. Ends with
# "N passed, M failed", counted from its results (tools/ctest-counts.sh).
#
#   JOBS  build and test jobs (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh --test
source tools/build-root.sh
jobs=${JOBS:-$(nproc)}
source tools/ctest-counts.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
check() {  # NAME COMMAND...: one check, recorded as a result of its own
  local name=$1
  shift
  echo "== $name"
  if "$@"; then
    record_check "$name" 0
  else
    echo "FAIL: $name"
    record_check "$name" 1 "failed"
  fi
}

built=olmet-utils/src/bin/corvane-keygen/corvane-keygen
reference=$PWD/build/test/$built program=$PWD/build/static/$built
arm64=$PWD/build/static-arm64/$built i686=$PWD/build/static-i686/$built
echo "== build: the dynamic program and its tests, the static programs"
cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs"
cmake --preset static >/dev/null
cmake --build --preset static -j"$jobs"
build_root arm64
in_build_root arm64 "$PWD" cmake --preset static-arm64 >/dev/null
in_build_root arm64 "$PWD" cmake --build --preset static-arm64 -j"$jobs"
build_root i386
in_build_root i386 "$PWD" cmake --preset static-i686 >/dev/null
in_build_root i386 "$PWD" cmake --build --preset static-i686 -j"$jobs"

# Hardened as the dynamic build is, and no interpreter nor library needed.
static_alone() {  # PROGRAM
  local header segments dynamic
  header=$(readelf -hW "$1") segments=$(readelf -lW "$1") dynamic=$(readelf -dW "$1")
  grep -q 'Type:.*DYN' <<<"$header" && ! grep -q 'INTERP' <<<"$segments" &&
    ! grep -q '(NEEDED)' <<<"$dynamic"
}
check "x86-64: hardened" bash tools/check-hardening.sh "$program" build/static/compile_commands.json
check "x86-64: static-pie, nothing needed" static_alone "$program"
check "arm64: hardened" in_build_root arm64 "$PWD" bash tools/check-hardening.sh "$arm64" \
  build/static-arm64/compile_commands.json
check "arm64: static-pie, nothing needed" static_alone "$arm64"
check "i686: hardened" in_build_root i386 "$PWD" bash tools/check-hardening.sh "$i686" \
  build/static-i686/compile_commands.json
check "i686: static-pie, nothing needed" static_alone "$i686"
echo "== the black-box suites against the x86-64 program"
run_ctest --preset static || true

# The root as minbase makes it: a Debian 11 user's system, nothing added.
build_root bullseye
bullseye=${build_roots[bullseye]}
echo "Debian 11 root: $bullseye ($(sed -n 's/^libc6:amd64 //p' "$bullseye/.versions"))"

# Each place to run is a program of its own for the comparisons: a script
# that runs the program there. The Debian 11 root stays as it was made: the
# program is seen in it through a mount of this run's own. It is entered
# with nothing more, not as in_build_root enters it: the program must find
# its own frames without /proc, and the comparison gives it the environment
# of each run.
mkdir -p "$work/program" "$work/empty"
cp "$program" "$work/program/corvane-keygen"
cp "$program" "$work/empty/corvane-keygen"
cat >"$work/in-bullseye" <<SCRIPT
#!/bin/sh
exec unshare --mount --propagation private -- sh -c \\
  'root=\$1 && shift && mount --bind "\$0" "\$root/mnt" &&
   exec chroot "\$root" /mnt/corvane-keygen "\$@"' \\
  "$work/program" "$bullseye" "\$@"
SCRIPT
cat >"$work/in-empty" <<SCRIPT
#!/bin/sh
exec chroot "$work/empty" /corvane-keygen "\$@"
SCRIPT
chmod 0755 "$work/in-bullseye" "$work/in-empty"

# A refused run with a trace: our frames named, with their files and lines,
# from the program's own debug information, /proc or not.
names_our_frames() {  # PROGRAM...
  local status=0
  env -i NO_COLOR=1 CORVANE_BACKTRACE=1 "$@" --network mainnet --count 0 >"$work/trace.out" \
    2>"$work/trace.raw" || status=$?
  # The report is styled whatever NO_COLOR says; its text is what counts.
  sed 's/\x1b\[[0-9;]*m//g' "$work/trace.raw" >"$work/trace.err"
  if ((status != 1)) || [[ -s $work/trace.out ]] ||
     ! grep -q 'olmet::keygen::run_main(int, char\*\*)' "$work/trace.err" ||
     ! grep -q 'at \./olmet-utils/src/bin/corvane-keygen/run\.cpp:[0-9]' "$work/trace.err" ||
     ! grep -q 'at \./olmet-utils/src/bin/corvane-keygen/main\.cpp:[0-9]' "$work/trace.err"; then
    echo "status $status; standard error:"
    cat "$work/trace.err"
    return 1
  fi
}

# The known keys' every secret and random keys of each, derived again by the
# other (the comparison the arm64 build's own suite makes).
compare_with_reference() {  # PROGRAM
  python3 olmet-utils/tests/compare_programs.py olmet-utils/tests/known_keys.json \
    "$1" "$reference" 20
}

check "Debian 11: the same keys as the dynamic build" \
  compare_with_reference "$work/in-bullseye"
check "Debian 11: the trace names our frames" names_our_frames "$work/in-bullseye"
check "empty root: the same keys as the dynamic build" \
  compare_with_reference "$work/in-empty"
check "empty root: the trace names our frames" names_our_frames "$work/in-empty"
# Through binfmt_misc, as a user of an arm64 machine starts it.
check "arm64 under qemu-user: the same keys as the dynamic build" \
  compare_with_reference "$arm64"
check "arm64 under qemu-user: the trace names our frames" names_our_frames "$arm64"
# This machine's kernel runs it as it runs any i386 program.
check "i686: the same keys as the dynamic build" compare_with_reference "$i686"

summary_line
((failed == 0))
