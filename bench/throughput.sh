#!/bin/bash
# Keys per second of the whole program beside the per-key work alone, all
# measured in one run and interleaved, so that a noisy machine moves both.
# Target: text and JSON to /dev/null at 0.95 of the per-key work or more.
# Each key is one write (its lines reach a reader at once), so the program
# cannot pass the per-key work with one write after each key: that bound is
# printed too, measured the same way. On a host where a system call costs
# more than a twentieth of a key (page-table isolation, a virtual machine's
# exits) the bound itself is below 0.95, and the program is held to it.
# Usage: bench/throughput.sh [BUILD_DIR] [COUNT] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
count=${2:-100000}
rounds=${3:-3}

if ! grep -qx 'OLMET_BUILD_BENCHMARKS:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  cmake --preset bench -B "$build" >/dev/null
fi
cmake --build "$build" --target corvane-keygen per_key_bench >/dev/null
program="$build/olmet-utils/src/bin/corvane-keygen/corvane-keygen"
bench="$build/bench/per_key_bench"

per_key_rate() {  # $1: the benchmark's name
  # Wall-clock time per key, as the program is timed.
  "$bench" --benchmark_filter="^$1\$" --benchmark_min_time=1 \
    --benchmark_format=csv 2>/dev/null |
    awk -F, '/BM_PerKey/ { print 1e9 / $3 }' | tail -n 1
}
work=BM_PerKey
work_and_write=BM_PerKeyThenSystemCall/write_line
program_rate() {  # $1: extra flag or empty, $2: sink (devnull or pipe)
  local start end
  start=$(date +%s.%N)
  if [[ "$2" == pipe ]]; then
    "$program" --network mainnet --count "$count" $1 2>/dev/null | cat >/dev/null
  else
    "$program" --network mainnet --count "$count" $1 >/dev/null 2>&1
  fi
  end=$(date +%s.%N)
  awk -v n="$count" -v a="$start" -v b="$end" 'BEGIN { print n / (b - a) }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Each round times the per-key work before and after the program's four runs
# and compares each run with the mean of the two; the medians over the rounds
# are what is printed, so one noisy moment moves little. Beside them, the
# fastest run of each against the fastest per-key timing: noise on a shared
# host only ever adds time, so the best runs are the ones least disturbed.
declare -A rates ratios
for ((round = 1; round <= rounds; ++round)); do
  before=$(per_key_rate "$work")
  declare -A round_rate=()
  for mode in text json; do
    flag=""
    [[ $mode == json ]] && flag="--json"
    for sink in devnull pipe; do
      round_rate[$mode.$sink]=$(program_rate "$flag" "$sink")
    done
  done
  after=$(per_key_rate "$work")
  bound=$(per_key_rate "$work_and_write")
  mean=$(awk -v a="$before" -v b="$after" 'BEGIN { print (a + b) / 2 }')
  rates[work]+="$mean "
  rates[work_single]+="$before $after "
  rates[bound]+="$bound "
  ratios[bound]+="$(awk -v a="$bound" -v b="$mean" 'BEGIN { print a / b }') "
  for key in "${!round_rate[@]}"; do
    rates[$key]+="${round_rate[$key]} "
    ratios[$key]+="$(awk -v a="${round_rate[$key]}" -v b="$mean" 'BEGIN { print a / b }') "
  done
done

best() { sort -g | tail -n 1; }
values() { tr ' ' '\n' <<<"$1" | grep .; }

best_work=$(values "${rates[work_single]}" | best)
printf '%-28s %10.0f keys/s  %17s  best %.0f keys/s\n' "per-key work (BM_PerKey)" \
  "$(values "${rates[work]}" | median)" "" "$best_work"
printf '%-28s %10.0f keys/s  ratio %.3f\n' "bound: work, then one write" \
  "$(values "${rates[bound]}" | median)" "$(values "${ratios[bound]}" | median)"
for key in text.devnull text.pipe json.devnull json.pipe; do
  printf '%-28s %10.0f keys/s  ratio %.3f  best ratio %.3f\n' "program, $key" \
    "$(values "${rates[$key]}" | median)" \
    "$(values "${ratios[$key]}" | median)" \
    "$(awk -v a="$(values "${rates[$key]}" | best)" -v b="$best_work" 'BEGIN { print a / b }')"
done
