#!/bin/bash
# The program under each architecture's own Linux kernel, as root: boots
# Debian's kernel of that architecture (of the release its build root is
# of) in qemu-system, with an initramfs of busybox and the programs, and
# checks there what qemu-user cannot show, since it applies no seccomp
# filter: the fully static program as released (preset static-ARCH) is
# confined during a run (Seccomp 2, one filter more than its parent), a stop
# signal ends it by that signal, a refused run's trace names our frames and
# a crash report comes out whole; and the dynamic build (preset ARCH), into
# which its confinement test preloads a library that tries what the filter
# must refuse, dies by SIGSYS at every attempt with no effect. The first
# process of each system is tools/system-init.sh; it hands what each check
# showed back on the console, and tools/system_checks.py judges it here.
# Every check is a result (tools/ctest-counts.sh); ends with
# "N passed, M failed".
#
# Usage: tools/system-test.sh [ARCH...]   (default: every row of the table)
#   JOBS  build jobs (default: every core); the systems boot side by side
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/build-root.sh
jobs=${JOBS:-$(nproc)}

# One row per architecture: its emulator and machine (the kernel's
# firmware is qemu's own: SLOF, OpenSBI, s390-ccw), the kernel's console, and
# the architecture whose kernel it boots where that is not its own. Each
# system ends by a restart, which -no-reboot turns into qemu's end.
#
# armel: Debian 12 builds armel kernels for the Marvell boards, of which qemu
# has none, and for the Raspberry Pi 1 and Zero, whose qemu machine
# (raspi1ap) the kernel faults on while it probes the power domains, and then
# fails to restart, halted until the deadline. So armel's programs run under
# armhf's kernel of the same release on the virt machine: an ARMv7 kernel
# runs EABI programs of ARMv5 alike, through the same system calls, and
# applies the filter of the same architecture (AUDIT_ARCH_ARM).
system_table='
arch    | qemu                | machine                                               | console  | kernel
armhf   | qemu-system-arm     | -machine virt -cpu cortex-a15 -smp 2 -m 1024          | ttyAMA0  | -
armel   | qemu-system-arm     | -machine virt -cpu cortex-a15 -smp 2 -m 1024          | ttyAMA0  | armhf
ppc64el | qemu-system-ppc64   | -machine pseries -vga none -smp 2 -m 1024             | hvc0     | -
s390x   | qemu-system-s390x   | -machine s390-ccw-virtio -smp 2 -m 1024               | ttysclp0 | -
riscv64 | qemu-system-riscv64 | -machine virt -bios default -smp 2 -m 1024            | ttyS0    | -
arm64   | qemu-system-aarch64 | -machine virt -cpu max,pauth-impdef=on -smp 2 -m 1024 | ttyAMA0  | -
'
declare -A system_qemu system_machine system_console system_kernel preparing
all_archs=()
while IFS='|' read -r arch qemu machine console kernel; do
  read -r arch <<<"$arch"
  [[ -z $arch || $arch == arch ]] && continue
  all_archs+=("$arch")
  read -r "system_qemu[$arch]" <<<"$qemu"
  read -r "system_machine[$arch]" <<<"$machine"
  read -r "system_console[$arch]" <<<"$console"
  read -r "system_kernel[$arch]" <<<"$kernel"
  [[ ${system_kernel[$arch]} != - ]] || system_kernel[$arch]=$arch
done <<<"$system_table"

archs=("$@")
((${#archs[@]} > 0)) || archs=("${all_archs[@]}")
for arch in "${archs[@]}"; do
  if [[ -z ${system_qemu[$arch]-} ]]; then
    echo "usage: tools/system-test.sh [ARCH...], ARCH one of: ${all_archs[*]}" >&2
    exit 2
  fi
done
# What build_root would install otherwise, once for all the roots made side
# by side below.
bash tools/install-deps.sh --roots --cross --system
source tools/ctest-counts.sh
# Each system's initramfs, console and results, kept until the next run.
work=$PWD/build/system-test
rm -rf "$work"
mkdir -p "$work"

# Within the system the whole run has this long; the host allows a little
# more for the boot, then stops the emulator.
deadline=240
# Every test of the confinement suite but the threat model's documented
# check, which needs bash and the documents: it shows nothing of the kernel.
confinement_filter='Attempts/KeygenConfinement.*:KeygenConfinementBaseline.*-KeygenConfinementBaseline.TheDocumentedCheckTellsTheProgramsOwnFilterApart'

built=olmet-utils/src/bin/corvane-keygen/corvane-keygen
preload=olmet-utils/tests/libcorvane_keygen_hostile_preload.so
confinement=olmet-utils/tests/corvane_keygen_confinement_test

# ROOT PATH: PATH inside the root ROOT with its links followed there, as the
# system will see it (a link in a root may name an absolute path of the
# root's own).
in_root_path() {
  local root=$1 path=$2 target hops=0
  while [[ -L $root$path ]] && ((hops++ < 40)); do
    target=$(readlink "$root$path")
    [[ $target == /* ]] || target=${path%/*}/$target
    path=$target
  done
  # A folder on the way may be a link too (/lib in a merged /usr).
  local dir=${path%/*}
  if [[ -n $dir && -L $root$dir ]]; then
    in_root_path "$root" "$(in_root_path "$root" "$dir")/${path##*/}"
    return
  fi
  echo "$path"
}

# ARCH ROOT STAGE FILE...: copies into STAGE the libraries FILE... need, and
# those they need, from the root's folders of ARCH, to /lib/TRIPLET, where
# the loader looks first; and the loader at the path each names.
copy_libraries() {
  local arch=$1 root=$2 stage=$3
  shift 3
  local triplet queue=("$@") done=' ' file name found interpreter
  triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
  mkdir -p "$stage/lib/$triplet"
  while ((${#queue[@]} > 0)); do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    interpreter=$(readelf -lW "$file" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
    if [[ -n $interpreter && ! -e $stage$interpreter ]]; then
      mkdir -p "$stage${interpreter%/*}"
      cp "$root$(in_root_path "$root" "$interpreter")" "$stage$interpreter"
    fi
    for name in $(readelf -dW "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      [[ $done == *" $name "* ]] && continue
      done+="$name "
      found=$root$(in_root_path "$root" "/usr/lib/$triplet/$name")
      if [[ ! -f $found ]]; then
        echo "system-test: $arch: no $name in the root" >&2
        return 1
      fi
      cp "$found" "$stage/lib/$triplet/$name"
      queue+=("$found")
    done
  done
}

# ARCH OUT: the initramfs of ARCH's system: busybox, the static program on
# the PATH, the dynamic build's program, library and confinement test at the
# paths the build gave them (the test names them so), with the libraries
# they need, our sources where its debug information names them (the
# excerpts a full trace reads), and the first process.
make_initramfs() {
  local arch=$1 out=$2 kernel_dir=$build_root_boot_dir root=${build_roots[$1]}
  local stage=$work/$arch/initramfs
  mkdir -p "$stage/bin" "$stage/usr/bin" "$stage/usr/local/bin"
  cp "$(ls "$kernel_dir"/{bin,usr/bin}/busybox 2>/dev/null | head -n1)" "$stage/bin/busybox"
  # The hostile library's execve names it: there is something to start.
  ln -s /bin/busybox "$stage/usr/bin/touch"
  cp "build/static-$arch/$built" "$stage/usr/local/bin/corvane-keygen"
  local file
  for file in "$built" "$preload" "$confinement"; do
    mkdir -p "$stage$PWD/build/$arch/${file%/*}"
    cp "build/$arch/$file" "$stage$PWD/build/$arch/$file"
  done
  copy_libraries "$arch" "$root" "$stage" "build/$arch/$built" "build/$arch/$preload" \
    "build/$arch/$confinement" || return 1
  mkdir -p "$stage$PWD/olmet-utils"
  cp -r olmet-utils/src "$stage$PWD/olmet-utils/src"
  cp tools/system-init.sh "$stage/init"
  chmod 0755 "$stage/init"
  # Quoted for busybox's sh, which a path of any bytes passes through intact
  # only between single quotes.
  quoted() { printf "'%s'" "${1//\'/\'\\\'\'}"; }
  {
    echo "deadline=$deadline"
    echo "confinement_test=$(quoted "$PWD/build/$arch/$confinement")"
    echo "confinement_filter=$(quoted "$confinement_filter")"
  } >"$stage/system.conf"
  (cd "$stage" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1n) >"$out"
  rm -rf "$stage"
}

# ARCH: boots the system of ARCH; its console is $work/ARCH/console.log, and
# $work/ARCH/seconds how long it ran.
boot_system() {
  local arch=$1 kernel_dir=${system_kernel_dir[$1]} machine
  read -ra machine <<<"${system_machine[$arch]}"
  local kernel
  kernel=$(ls "$kernel_dir"/boot/vmlinu[xz]-* | head -n1)
  local start=$SECONDS status=0
  timeout $((deadline + 60)) "${system_qemu[$arch]}" "${machine[@]}" \
    -display none -monitor none -nic none -no-reboot \
    -serial "file:$work/$arch/console.log" \
    -kernel "$kernel" -initrd "$work/$arch/initramfs.gz" \
    -append "console=${system_console[$arch]} panic=-1 quiet" \
    </dev/null >"$work/$arch/qemu.log" 2>&1 || status=$?
  echo "$((SECONDS - start))" >"$work/$arch/seconds"
  echo "$status" >"$work/$arch/qemu-status"
}

# ARCH: builds what the system of ARCH runs, fetches its kernel and makes its
# initramfs; the kernel's folder is then in $work/ARCH/kernel.
prepare_system() {
  local arch=$1
  build_root "$arch" &&
    in_build_root "$arch" "$PWD" cmake --preset "static-$arch" >/dev/null &&
    in_build_root "$arch" "$PWD" cmake --build --preset "static-$arch" -j"$build_jobs" &&
    in_build_root "$arch" "$PWD" cmake --preset "$arch" >/dev/null &&
    in_build_root "$arch" "$PWD" cmake --build --preset "$arch" -j"$build_jobs" --target \
      corvane-keygen corvane_keygen_hostile_preload corvane_keygen_confinement_test &&
    build_root_boot "$arch" "${system_kernel[$arch]}" || return 1
  echo "$build_root_boot_dir" >"$work/$arch/kernel"
  make_initramfs "$arch" "$work/$arch/initramfs.gz"
}

# Side by side, each root with its own cache, the jobs shared among them.
declare -A system_kernel_dir
build_jobs=$(((jobs + ${#archs[@]} - 1) / ${#archs[@]}))
echo "== build the static programs, the dynamic ones and their confinement tests: ${archs[*]}"
start=$SECONDS
for arch in "${archs[@]}"; do
  mkdir -p "$work/$arch"
  (
    begin=$SECONDS status=0
    prepare_system "$arch" >"$work/$arch/build.log" 2>&1 || status=$?
    echo "$((SECONDS - begin))" >"$work/$arch/build-seconds"
    exit "$status"
  ) &
  preparing[$arch]=$!
done
booted=()
for arch in "${archs[@]}"; do
  if wait "${preparing[$arch]}"; then
    record_check "$arch: the programs and the system are built" 0
    system_kernel_dir[$arch]=$(cat "$work/$arch/kernel")
    booted+=("$arch")
  else
    tail -n 30 "$work/$arch/build.log"
    record_check "$arch: the programs and the system are built" 1 \
      "see $work/$arch/build.log"
  fi
  echo "$arch build: $(cat "$work/$arch/build-seconds") s"
done
echo "every build: $((SECONDS - start)) s"

echo "== boot: ${booted[*]}"
start=$SECONDS
for arch in "${booted[@]}"; do boot_system "$arch" & done
wait
echo "every system: $((SECONDS - start)) s"

for arch in "${booted[@]}"; do
  echo "== $arch: $(grep '^linux-image-[0-9]' "${system_kernel_dir[$arch]}/.versions") on" \
    "${system_machine[$arch]%% -smp*}, boot and checks $(cat "$work/$arch/seconds") s"
  # Every check a result of its own, in a JUnit file of the checker's.
  if ! python3 tools/system_checks.py "$work/$arch/console.log" "$work/$arch/results" \
         "$(mktemp -p "$results_dir" checks.XXXXXX.xml)" "$arch: "; then
    record_check "$arch: the results were judged" 1 "tools/system_checks.py failed"
  fi
  if [[ ! -d $work/$arch/results ]]; then
    echo "$arch: qemu's status $(cat "$work/$arch/qemu-status"); the end of its console:"
    tail -n 30 "$work/$arch/console.log" "$work/$arch/qemu.log" || true
  fi
done

summary_line
((failed == 0))
