#!/bin/bash
# The fully static program (preset static, and static-ARCH for each other
# machine) where its users run it, as root on Debian 12 x86-64: builds it
# for x86-64 here and for each other machine in its build root
# (tools/build-root.sh: arm64, i686 in the i386 one, armhf, armel, ppc64el,
# s390x, riscv64), checks that each is hardened and needs nothing (position
# independent, or at a fixed address where tools/linked-program-hardening.txt
# says so), and that no object its link took for the key path calls a
# division helper; runs the black-box suites against the x86-64 one (preset
# static: all but the tests that reach into the program through a dynamic
# loader, which run against the dynamic build of the same sources), then, in
# a Debian 11 (bullseye) root, whose C library (2.31) is older than the one
# it was built with, and in an empty root that holds nothing but the
# program, checks that it makes the same bytes as the machine's own
# (dynamic) build for every vector of the tests and re-derives its random
# keys, and that its stack traces name our frames there (neither root has
# /proc mounted); the same of each other machine's program under qemu-user
# (armel's also on ARMv5TE and ARMv6 CPU models), and of the i686 one, which
# this machine's kernel runs natively. Ends with "N passed, M failed",
# counted from its results (tools/ctest-counts.sh).
#
#   JOBS  build and test jobs (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh --test --roots --cross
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

# The static programs: the machine's name here, its build root ("-" for
# this machine), its preset, and its name in the hardening list.
static_programs='
x86-64   -        static          x86-64
arm64    arm64    static-arm64    aarch64
i686     i386     static-i686     i686
armhf    armhf    static-armhf    armhf
armel    armel    static-armel    armel
ppc64el  ppc64el  static-ppc64el  ppc64le
s390x    s390x    static-s390x    s390x
riscv64  riscv64  static-riscv64  riscv64'
machines=()
declare -A root preset listed
while read -r name in_root its_preset in_list; do
  [[ -n $name ]] || continue
  machines+=("$name") root[$name]=$in_root preset[$name]=$its_preset listed[$name]=$in_list
done <<<"$static_programs"
built=olmet-utils/src/bin/corvane-keygen/corvane-keygen
reference=$PWD/build/test/$built
program_of() { echo "$PWD/build/${preset[$1]}/$built"; }
program=$(program_of x86-64)
# Runs COMMAND... where the program of MACHINE was built.
where_built() {  # MACHINE COMMAND...
  local machine=$1
  shift
  if [[ ${root[$machine]} == - ]]; then "$@"; else in_build_root "${root[$machine]}" "$PWD" "$@"; fi
}
# The roots, made if their packages moved: the first alone, which mounts
# binfmt_misc where it is not, then the others side by side (what they need
# here is installed above).
build_root arm64
roots=(bullseye)
for machine in "${machines[@]}"; do
  [[ ${root[$machine]} == - || ${root[$machine]} == arm64 ]] || roots+=("${root[$machine]}")
done
build_roots_side_by_side "${roots[@]}"
echo "== build: the dynamic program and its tests, the static programs"
cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs"
for machine in "${machines[@]}"; do
  where_built "$machine" cmake --preset "${preset[$machine]}" >/dev/null
  where_built "$machine" cmake --build --preset "${preset[$machine]}" -j"$jobs"
done

# No interpreter nor library needed, and position independent unless the
# hardening list says that this machine's static program is at a fixed
# address (check-hardening holds it to the rest of the list).
static_alone() {  # MACHINE
  local header segments dynamic type=DYN
  header=$(readelf -hW "$(program_of "$1")") segments=$(readelf -lW "$(program_of "$1")")
  dynamic=$(readelf -dW "$(program_of "$1")")
  [[ $(fixed_or_pie "$1") == pie ]] || type=EXEC
  grep -q "Type:.*$type" <<<"$header" && ! grep -q 'INTERP' <<<"$segments" &&
    ! grep -q '(NEEDED)' <<<"$dynamic"
}
fixed_or_pie() {  # MACHINE
  if awk -v m="${listed[$1]}" '$1 == m && $2 == "fixed-address" && $3 == "static" { found = 1 }
                             END { exit !found }' tools/linked-program-hardening.txt; then
    echo fixed-address
  else
    echo pie
  fi
}
# No division helper in what the program's link took for the key path (our
# key libraries, libsecp256k1, Nettle), as the build's own nm reads them.
no_division_helper() {  # MACHINE
  local build=build/${preset[$1]} nm
  nm=$(sed -n 's/^CMAKE_NM:FILEPATH=//p' "$build/CMakeCache.txt")
  # shellcheck disable=SC2016  # expanded by the shell in the root
  # (One object a line: a folder's name may hold spaces.)
  where_built "$1" bash -c 'listed=$(bash tools/key-path-objects.sh "$1" "$1/key-path") &&
    mapfile -t objects <<<"$listed" &&
    python3 olmet-utils/tests/division_helpers_test.py "$0" "${objects[@]}"' "$nm" "$build"
}
for machine in "${machines[@]}"; do
  check "$machine: hardened" where_built "$machine" bash tools/check-hardening.sh \
    "$(program_of "$machine")" "build/${preset[$machine]}/compile_commands.json"
  if [[ $(fixed_or_pie "$machine") == pie ]]; then
    check "$machine: static-pie, nothing needed" static_alone "$machine"
  else
    check "$machine: static at a fixed address (no static-pie in its C library), nothing needed" \
      static_alone "$machine"
  fi
  check "$machine: no division helper on the key path" no_division_helper "$machine"
done
echo "== the black-box suites against the x86-64 program"
run_ctest --preset static || true

# The root as minbase makes it: a Debian 11 user's system, nothing added.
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
# This machine's kernel runs the i686 one as it runs any i386 program; the
# others start through binfmt_misc, as a user of such a machine starts them.
for machine in "${machines[@]}"; do
  [[ $machine != x86-64 ]] || continue
  where=" under qemu-user"
  [[ $machine != i686 ]] || where=""
  check "$machine$where: the same keys as the dynamic build" \
    compare_with_reference "$(program_of "$machine")"
  check "$machine$where: the trace names our frames" names_our_frames "$(program_of "$machine")"
done
# Debian's armel is built for ARMv5TE: it must not need the ARMv7 of
# qemu's default CPU model. The emulator takes the model from QEMU_CPU,
# which a script sets for each model (the trace's run clears the rest of
# the environment); an unknown model must fail the run, or the variable
# does not reach the emulator.
# (The program's path in single quotes, for sh, whatever it holds.)
armel_program=$(program_of armel)
armel_program="'${armel_program//\'/\'\\\'\'}'"
for model in no-such-model arm926 arm1176; do
  printf '#!/bin/sh\nQEMU_CPU=%s exec %s "$@"\n' "$model" "$armel_program" \
    >"$work/armel-on-$model"
  chmod 0755 "$work/armel-on-$model"
done
# Refused by the emulator for its model, not for any other reason.
model_taken() {
  ! "$work/armel-on-no-such-model" --network mainnet >/dev/null 2>"$work/model.err" &&
    grep -q 'no-such-model' "$work/model.err"
}
check "armel: qemu-user takes the CPU model from QEMU_CPU" model_taken
for model in arm926:ARMv5TE arm1176:ARMv6; do
  check "armel on ${model#*:} (qemu's ${model%%:*}): the same keys as the dynamic build" \
    compare_with_reference "$work/armel-on-${model%%:*}"
  check "armel on ${model#*:} (qemu's ${model%%:*}): the trace names our frames" \
    names_our_frames "$work/armel-on-${model%%:*}"
done

summary_line
((failed == 0))
