#!/bin/bash
# One key is mostly process start-up: the program beside `true`, both timed by
# hyperfine in the same run. Usage: bench/startup.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
command -v hyperfine >/dev/null || { apt-get update -qq && apt-get install -y -qq hyperfine >/dev/null; }
if [[ ! -f "$build/build.ninja" ]]; then
  cmake --preset bench -B "$build" >/dev/null
fi
cmake --build "$build" --target corvane-keygen >/dev/null
program="$build/olmet-utils/src/bin/corvane-keygen/corvane-keygen"
results=$(mktemp)
trap 'rm -f "$results"' EXIT
hyperfine -N --warmup 50 --runs 500 --export-json "$results" \
  true "$program --network mainnet" "$program --network mainnet --json" >/dev/null
python3 - "$results" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = results[0]["mean"]
for r in results:
    print(f"{r['command']:<50} {r['mean'] * 1000:7.3f} ms  {r['mean'] / base:.2f} x true")
PY
