#!/bin/bash
# Linux arm64 in a full-system emulator, as root: boots Debian 12's own arm64
# kernel in qemu-system-aarch64 on a Debian 12 arm64 root, and there runs the
# arm64 program (cross-built in build/arm64 as tools/cross-test.sh arm64 builds it)
# and its black-box suites, every one by its label. Unlike qemu-user, which
# answers seccomp with ENOSYS and shows its own /proc, this is a real arm64
# Linux kernel: what the program asks of the kernel is done as on arm64
# hardware. Ends with "N passed, M failed".
#
# Usage: tools/arm64-system-test.sh [--static]
#   --static  the fully static arm64 program instead (preset static-arm64),
#             against which the suites run but for the tests that need a
#             dynamic loader (label needs-dynamic-loader)
#
# The folder of this repository is shared with the system (virtio 9p) at the
# same path: its programs, and the results the suites write under build/.
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$PWD
static=false
if [[ ${1-} == --static ]]; then
  static=true
elif [[ $# -gt 0 ]]; then
  echo "usage: tools/arm64-system-test.sh [--static]" >&2
  exit 2
fi

# The system is the root arm64-system of tools/build-root.sh, booted from a
# disk image of it with its own kernel and an initramfs made here, kept
# beside it (boot-KEY) until the root or what this script puts in the image
# changes.
source tools/build-root.sh

# The modules the kernel needs to mount the root (Debian builds them as
# modules): the disk on virtio's PCI transport, and ext4 with the checksum
# its metadata carries.
initramfs_modules=(virtio_pci virtio_blk crc32c_generic ext4)

# The first process of the system: mounts what a system has, the shared
# folder at the path named on the kernel's command line, runs the job the
# host wrote there, leaves its status beside it and powers off.
read -r -d '' system_init <<'EOF' || true
#!/bin/bash
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev 2>/dev/null || true
mkdir -p /dev/pts /dev/shm
mount -t devpts -o ptmxmode=0666 devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
dir=$(sed -n 's/.*olmet\.dir=\([^ ]*\).*/\1/p' /proc/cmdline)
modprobe 9pnet_virtio
modprobe 9p
mkdir -p "$dir"
mount -t 9p -o trans=virtio,version=9p2000.L,msize=524288 share "$dir"
results=$dir/build/arm64-system
cd "$dir"
status=0
env -i PATH=/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
  TERM=dumb bash "$results/job" >"$results/output" 2>&1 </dev/null || status=$?
echo "$status" >"$results/status"
cd /
umount "$dir"
sync
echo o >/proc/sysrq-trigger
sleep 60
EOF

# The initramfs, made here rather than by initramfs-tools, which copies
# hundreds of modules through programs run under qemu-user (over half an
# hour): busybox, the modules that mount the root and those they need, and a
# first process that loads them, mounts /dev/vda and hands over to the
# root's own first process.
read -r -d '' initramfs_init <<'EOF' || true
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t devtmpfs devtmpfs /dev
mount -t proc proc /proc
while read -r module; do insmod "/lib/modules/$module"; done </modules
for i in $(seq 100); do [ -b /dev/vda ] && break; sleep 0.1; done
mkdir -p /root
mount -t ext4 -o rw /dev/vda /root
umount /proc
mount --move /dev /root/dev
exec switch_root /root /usr/local/sbin/olmet-init
EOF

# ROOT OUT: the initramfs for the kernel of ROOT.
_system_initramfs() {
  local root=$1 out=$2 work
  work=$(mktemp -d)
  local release
  release=$(ls "$root/lib/modules")
  local dep=$root/lib/modules/$release/modules.dep
  mkdir -p "$work/bin" "$work/dev" "$work/proc" "$work/lib/modules"
  cp "$root/bin/busybox" "$work/bin/busybox"
  printf '%s\n' "$initramfs_init" >"$work/init"
  chmod 0755 "$work/init"
  # Each module after those it needs: modules.dep lists them all, the
  # deepest last.
  local module path listed=()
  _load() {
    local line deps=() i
    line=$(grep -E "/$1\.ko(\.[a-z]+)?:" "$dep") || {
      echo "arm64-system: no module $1 in $release" >&2
      return 1
    }
    read -ra deps <<<"${line#*:}"
    for ((i = ${#deps[@]} - 1; i >= 0; --i)); do
      [[ " ${listed[*]} " == *" ${deps[i]} "* ]] || listed+=("${deps[i]}")
    done
    [[ " ${listed[*]} " == *" ${line%%:*} "* ]] || listed+=("${line%%:*}")
  }
  for module in "${initramfs_modules[@]}"; do _load "$module"; done
  for path in "${listed[@]}"; do
    mkdir -p "$work/lib/modules/${path%/*}"
    cp "$root/lib/modules/$release/$path" "$work/lib/modules/$path"
    echo "$path" >>"$work/modules"
  done
  (cd "$work" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -9n) >"$out"
  rm -rf "$work"
}

# Sets $system_kernel, $system_initrd and $system_image, made once per root
# and first processes.
system_image() {
  bash tools/install-deps.sh --system
  build_root arm64-system
  local root=${build_roots[arm64-system]} key
  key=$(build_root_key "${root##*/}
$system_init
$initramfs_init
${initramfs_modules[*]}")
  local dir=${root%/*}/boot-$key
  system_kernel=$dir/vmlinuz system_initrd=$dir/initrd.img system_image=$dir/root.img
  [[ -f $dir/.complete ]] && return
  echo "== arm64 system ${dir##*/} (once per root and first processes)" >&2
  rm -rf --one-file-system "$dir"
  mkdir -p "$dir"
  local kernel
  kernel=$(readlink "$root/vmlinuz")
  [[ $kernel == /* ]] || kernel=/$kernel
  cp "$root$kernel" "$system_kernel"
  _system_initramfs "$root" "$system_initrd"
  # The disk is the root as it was made, seen with the first process and an
  # emulator that is no more than the program itself (the arm64 preset's
  # tests start programs through qemu-aarch64) added to it.
  printf '%s\n' "$system_init" >"$dir/init"
  local size
  size=$(du -sm "$root" | cut -f1)
  unshare --mount --propagation private -- bash -c '
    set -e
    root=$1 dir=$2 image=$3 size=$4
    mkdir -p "$dir/upper" "$dir/work" "$dir/view"
    mount -t overlay overlay -o "lowerdir=$root,upperdir=$dir/upper,workdir=$dir/work" "$dir/view"
    install -m 0755 "$dir/init" "$dir/view/usr/local/sbin/olmet-init"
    printf "#!/bin/sh\nexec \"\$@\"\n" >"$dir/view/usr/local/bin/qemu-aarch64"
    chmod 0755 "$dir/view/usr/local/bin/qemu-aarch64"
    mke2fs -q -t ext4 -L root -E root_owner=0:0 -d "$dir/view" "$image" "$((size + 512))M"
  ' bash "$root" "$dir" "$system_image" "$size"
  rm -rf --one-file-system "$dir/upper" "$dir/work" "$dir/view" "$dir/init"
  touch "$dir/.complete"
  build_root_prune "$dir"
}

# DIR CMD...: boots the system, runs CMD there in DIR (shared at the same
# path) as root with a clean environment but what the root's row passes in,
# prints what it wrote and ends with its status. The
# system's disk is a snapshot: the image stays as it was made.
#
# DIR may be named anything: the kernel's command line splits at spaces and
# qemu's options at commas, so neither carries it. Both name a link to it in
# a scratch folder of plain letters; the system mounts the share there, and
# the job, read from the share itself, binds it at DIR's own path.
in_arm64_system() {
  local dir=$1
  shift
  local results=$dir/build/arm64-system
  mkdir -p "$results"
  rm -f "$results/status" "$results/output"
  local scratch
  scratch=$(mktemp -d /tmp/olmet-arm64-system.XXXXXXXX)
  ln -s "$dir" "$scratch/share"
  {
    local name
    for name in $(build_root_passed arm64-system); do
      printf 'export %s=%q\n' "$name" "${!name}"
    done
    # The first process mounted the share at the link's path and runs this
    # from there.
    printf 'mkdir -p %q\n' "$dir"
    printf 'mount --bind "$PWD" %q || exit 1\n' "$dir"
    printf 'cd %q\n' "$dir"
    printf 'exec'
    printf ' %q' "$@"
    printf '\n'
  } >"$results/job"
  # A job that hangs ends with the machine, at a deadline well beyond the
  # suites' own.
  timeout 3600 qemu-system-aarch64 -machine virt -cpu max,pauth-impdef=on -smp 2 -m 2048 \
    -display none -monitor none -serial "file:$results/console.log" -no-reboot -nic none \
    -kernel "$system_kernel" -initrd "$system_initrd" \
    -append "root=/dev/vda rw console=ttyAMA0 quiet init=/usr/local/sbin/olmet-init olmet.dir=$scratch/share" \
    -drive "file=$system_image,format=raw,if=virtio,snapshot=on" \
    -virtfs "local,path=$scratch/share,mount_tag=share,security_model=none" </dev/null || true
  rm -r "$scratch"
  [[ -f $results/output ]] && cat "$results/output"
  if [[ ! -f $results/status ]]; then
    echo "arm64-system: the system ended without the job's status; its console:" >&2
    tail -n 40 "$results/console.log" >&2
    return 1
  fi
  return "$(cat "$results/status")"
}

start=$SECONDS
system_image
echo "arm64 system: ${system_image%/*} ($((SECONDS - start)) s)"

# The program and its tests, cross-built in the arm64 build root.
start=$SECONDS
build_root arm64
in_build_root arm64 "$root_dir" cmake --preset arm64 >/dev/null
in_build_root arm64 "$root_dir" cmake --build --preset arm64 -j2
echo "cross-build: $((SECONDS - start)) s"
program=build/arm64/olmet-utils/src/bin/corvane-keygen/corvane-keygen
suite_preset=arm64-system
if $static; then
  in_build_root arm64 "$root_dir" cmake --preset static-arm64 >/dev/null
  in_build_root arm64 "$root_dir" cmake --build --preset static-arm64 -j2
  program=build/static-arm64/olmet-utils/src/bin/corvane-keygen/corvane-keygen
  # Its preset gives the suites that program, whose traces name
  # ./olmet-utils/..., and leaves out what needs a dynamic loader.
  suite_preset=arm64-system-static
fi

# Before the suites, in the same boot: the system it runs on, the program's
# known answer and a random run, and the confinement the kernel holds one of
# its runs in (read while it is blocked writing keys to a pipe nobody reads).
show_program=(bash -c '
  program=${OLMET_TEST_KEYGEN:-$0}
  echo "== $(uname -srm), $(. /etc/os-release && echo "$PRETTY_NAME")"
  echo "== $program --network mainnet --secret 0C28...AA1D"
  "$program" --network mainnet \
    --secret 0C28FCA386C7A227600B2FE50B7CAE11EC86D3BF1FBE471BE89827E19D72AA1D
  echo "status $?"
  echo "== $program --network mainnet --count 3 --json"
  "$program" --network mainnet --count 3 --json
  echo "status $?"
  coproc keys { exec "$program" --network mainnet --count 1000000; }
  sleep 3
  echo "== /proc/$keys_PID/status of a running $(cat /proc/$keys_PID/comm)"
  grep -E "Seccomp|NoNewPrivs" /proc/$keys_PID/status
  kill $keys_PID
  wait $keys_PID || true
  exec "$@"' "$root_dir/$program")

echo "== in the arm64 system: the program, then the black-box suites"
jobs=2
ctest_runner=(in_arm64_system "$root_dir" "${show_program[@]}")
source tools/ctest-counts.sh
start=$SECONDS
run_ctest --preset "$suite_preset" || true
echo "arm64 system run: $((SECONDS - start)) s"

summary_line
((failed == 0))
