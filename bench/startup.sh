#!/bin/bash
# One key is mostly process start-up: the programs beside `true`, all timed by
# hyperfine in the same run, so that the ratios hold whatever the machine's
# load: the dynamic program (as the Debian package links it: the system's C
# library, the rest static), the fully static one (the release's archives),
# and the installed package's, where there is one.
# Usage: bench/startup.sh [BUILD_DIR]   (the static build goes in BUILD_DIR-static)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
command -v hyperfine >/dev/null || { apt-get update -qq && apt-get install -y -qq hyperfine >/dev/null; }
if [[ ! -f "$build/build.ninja" ]]; then
  cmake --preset bench -B "$build" >/dev/null
fi
if [[ ! -f "$build-static/build.ninja" ]]; then
  cmake --preset static -B "$build-static" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target corvane-keygen >/dev/null
cmake --build "$build-static" --target corvane-keygen >/dev/null
program="olmet-utils/src/bin/corvane-keygen/corvane-keygen"
commands=(true "$build/$program --network mainnet" "$build-static/$program --network mainnet"
          "$build/$program --network mainnet --json" "$build-static/$program --network mainnet --json")
if [[ -x /usr/bin/corvane-keygen ]]; then
  commands+=("/usr/bin/corvane-keygen --network mainnet")
fi
results=$(mktemp)
trap 'rm -f "$results"' EXIT
hyperfine -N --warmup 50 --runs 500 --export-json "$results" "${commands[@]}" >/dev/null
# The median: a run slowed by another job on the machine moves it least.
python3 - "$results" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = results[0]["median"]
for r in results:
    print(f"{r['command']:<70} {r['median'] * 1000:7.3f} ms  {r['median'] / base:.2f} x true")
PY
