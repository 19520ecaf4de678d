#!/bin/bash
# Keys per second of the whole program beside the per-key work alone, all
# measured in one run and interleaved, so that a noisy machine moves both.
# Usage: bench/throughput.sh [BUILD_DIR] [COUNT] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
count=${2:-100000}
rounds=${3:-3}

if [[ ! -x "$build/olmet-utils/src/bin/corvane-keygen/per_key_bench" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DOLMET_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target corvane-keygen per_key_bench >/dev/null
program="$build/olmet-utils/src/bin/corvane-keygen/corvane-keygen"
bench="$build/olmet-utils/src/bin/corvane-keygen/per_key_bench"

per_key_rate() {
  # Wall-clock time per key, as the program is timed.
  "$bench" --benchmark_filter='^BM_PerKey$' --benchmark_min_time=1 \
    --benchmark_format=csv 2>/dev/null |
    awk -F, '/BM_PerKey/ { print 1e9 / $3 }' | tail -n 1
}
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

add() { awk -v a="$1" -v b="$2" 'BEGIN { print a + b }'; }

declare -A total
for ((round = 1; round <= rounds; ++round)); do
  total[work]=$(add "${total[work]:-0}" "$(per_key_rate)")
  for mode in text json; do
    flag=""
    [[ $mode == json ]] && flag="--json"
    for sink in devnull pipe; do
      total[$mode.$sink]=$(add "${total[$mode.$sink]:-0}" "$(program_rate "$flag" "$sink")")
    done
  done
done

work=$(awk -v t="${total[work]}" -v r="$rounds" 'BEGIN { print t / r }')
printf '%-28s %10.0f keys/s\n' "per-key work (BM_PerKey)" "$work"
for key in text.devnull text.pipe json.devnull json.pipe; do
  rate=$(awk -v t="${total[$key]}" -v r="$rounds" 'BEGIN { print t / r }')
  printf '%-28s %10.0f keys/s  ratio %.3f\n' "program, $key" "$rate" \
    "$(awk -v a="$rate" -v b="$work" 'BEGIN { print a / b }')"
done
