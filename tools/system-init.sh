#!/bin/busybox sh
# The first process of a system that tools/system-test.sh boots: busybox, the
# static program on the PATH as its users run it, and the dynamic build's
# confinement test with what it starts, at the paths the build gave them. It
# runs every check, keeps what each shows under /results, writes that to the
# console as a compressed, encoded archive between two marker lines (the host
# reads it there and judges it), and ends the system. A check never waits for
# ever: the system ends at its deadline whatever is still running.
/bin/busybox mkdir -p /proc /sys /dev /tmp /bin /sbin /usr/bin /usr/sbin
/bin/busybox --install -s
export PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# /tmp stays the initramfs's own folder (writable, as all of it is): a
# checkout under /tmp put the programs there.
# Only the results on the console: the kernel's records of the calls it
# refuses would be mixed into them.
echo 1 >/proc/sys/kernel/printk
# The confinement test's listeners are on the loopback interface.
ip link set lo up
# deadline, confinement_test and confinement_filter, from tools/system-test.sh.
# shellcheck source=/dev/null
. /system.conf
: "${deadline:?}" "${confinement_test:?}" "${confinement_filter:?}"
(sleep "$deadline" && echo "== deadline of $deadline s: the system ends" && reboot -f) &
deadline_pid=$!

results=/results
mkdir -p "$results"
uname -srm >"$results/uname"
started=$(cut -d' ' -f1 /proc/uptime)

# Confined while it runs: read while the program waits on a pipe that is
# full, after its first line (which comes after the filter is in), its own
# status and that of its parent, this shell. Traced and not: a trace makes a
# filter of its own.
mkfifo /tmp/keys
for trace in untraced traced; do
  set --
  [ "$trace" = traced ] && set -- CORVANE_BACKTRACE=1
  exec 3<>/tmp/keys
  env "$@" corvane-keygen --network mainnet --json --count 1000000 \
    >/tmp/keys 2>"$results/status-$trace.err" &
  pid=$!
  # shellcheck disable=SC3045 # busybox's read has a time-out
  read -r -t 60 line <&3 && echo "$line" >"$results/status-$trace.line"
  grep -E '^(Seccomp|Seccomp_filters|NoNewPrivs):' "/proc/$pid/status" \
    >"$results/status-$trace.program"
  grep -E '^(Seccomp|Seccomp_filters|NoNewPrivs):' "/proc/$$/status" \
    >"$results/status-$trace.parent"
  kill -KILL "$pid"
  wait "$pid"
  exec 3<&-
done

# A stop: the signal once keys are coming, and how the run ended as the shell
# sees it, what it wrote to standard error and the end of its keys.
for signal in TERM HUP; do
  corvane-keygen --network testnet --count 100000 >/tmp/stop.out \
    2>"$results/stop-$signal.err" &
  pid=$!
  tries=0
  while [ ! -s /tmp/stop.out ] && [ "$tries" -lt 600 ]; do
    usleep 100000
    tries=$((tries + 1))
  done
  kill -"$signal" "$pid"
  wait "$pid"
  echo $? >"$results/stop-$signal.status"
  tail -c 1024 /tmp/stop.out >"$results/stop-$signal.tail"
  rm -f /tmp/stop.out
done

# A refused run with a trace, and crashes (a write to a full device) with a
# trace and without. Each waited for in the background, where the shell
# writes no word of its own on how it ended.
env -i NO_COLOR=1 CORVANE_BACKTRACE=1 /usr/local/bin/corvane-keygen --network mainnet \
  --count 0 >"$results/trace.out" 2>"$results/trace.err" &
wait $!
echo $? >"$results/trace.status"
env -i CORVANE_BACKTRACE=1 /usr/local/bin/corvane-keygen --network testnet \
  >/dev/full 2>"$results/crash-traced.err" &
wait $!
echo $? >"$results/crash-traced.status"
env -i /usr/local/bin/corvane-keygen --network testnet >/dev/full \
  2>"$results/crash.err" &
wait $!
echo $? >"$results/crash.status"
echo "static program: $(awk -v s="$started" '{ print $1 - s }' /proc/uptime) s"

# The confinement test of the dynamic build, as it runs on the build's own
# machine: every attempt of its preloaded library, at every moment.
started=$(cut -d' ' -f1 /proc/uptime)
cd /tmp || exit 1
env -i PATH=/usr/bin:/bin HOME=/tmp TMPDIR=/tmp "$confinement_test" --gtest_color=no \
  --gtest_filter="$confinement_filter" --gtest_output="xml:$results/confinement.xml" \
  >"$results/confinement.log" 2>&1
echo $? >"$results/confinement.status"
echo "confinement test: $(awk -v s="$started" '{ print $1 - s }' /proc/uptime) s"

cd /
(cd "$results" && tar c . | gzip) | base64 >/tmp/results.b64
echo "==== results $(sha256sum </tmp/results.b64 | cut -d' ' -f1)"
cat /tmp/results.b64
echo "==== end"
kill "$deadline_pid"
sync
reboot -f
