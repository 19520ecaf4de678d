#!/bin/bash
# Peak resident memory must not grow with --count: a large run against a small
# one, and the time until the first line of a huge run reaches a reader.
# Usage: bench/memory.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
if [[ ! -f "$build/build.ninja" ]]; then
  cmake --preset bench -B "$build" >/dev/null
fi
cmake --build "$build" --target corvane-keygen >/dev/null
program="$build/olmet-utils/src/bin/corvane-keygen/corvane-keygen"

peak_kib() {  # peak RSS in KiB of the program run with "$@"
  local report
  report=$(mktemp)
  /usr/bin/env time -f %M -o "$report" "$program" "$@" >/dev/null 2>&1 || true
  tail -n 1 "$report"
  rm -f "$report"
}
command -v /usr/bin/time >/dev/null || { apt-get update -qq && apt-get install -y -qq time >/dev/null; }

small=$(peak_kib --network mainnet --count 1000 --json)
large=$(peak_kib --network mainnet --count 300000 --json)
echo "peak RSS --count 1000 --json:   $small KiB"
echo "peak RSS --count 300000 --json: $large KiB (difference $((large - small)) KiB, limit 1024)"

start=$(date +%s.%N)
# The program then ends in the crash report for the closed pipe, as it should.
"$program" --network mainnet --count 100000000 --json 2>/dev/null | head -n 1 >/dev/null || true
end=$(date +%s.%N)
awk -v a="$start" -v b="$end" 'BEGIN { printf "first line of --count 100000000 --json | head -n 1: %.3f s\n", b - a }'
