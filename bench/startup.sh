#!/bin/bash
# One key is mostly process start-up: the programs beside `true`, all timed by
# hyperfine in the same run, interleaved, so that the ratios hold whatever
# the machine's load: the dynamic program (as the Debian package links it: the system's C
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
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
# Batches of every command, the order turned by one each batch, so that a
# change of load on the machine falls on all of them alike; each batch's
# medians give ratios, and the median of those is printed.
batches=10
for ((batch = 0; batch < batches; ++batch)); do
  order=("${commands[@]:batch % ${#commands[@]}}" "${commands[@]:0:batch % ${#commands[@]}}")
  hyperfine -N --warmup 20 --runs 100 --export-json "$results/$batch.json" "${order[@]}" >/dev/null
done
python3 - "$results" "${commands[@]}" <<'PY'
import json, pathlib, statistics, sys
folder, commands = pathlib.Path(sys.argv[1]), sys.argv[2:]
medians = {c: [] for c in commands}
ratios = {c: [] for c in commands}
for path in sorted(folder.glob("*.json")):
    batch = {r["command"]: r["median"] for r in json.loads(path.read_text())["results"]}
    for c in commands:
        medians[c].append(batch[c])
        ratios[c].append(batch[c] / batch[commands[0]])
for c in commands:
    print(f"{c:<70} {statistics.median(medians[c]) * 1000:7.3f} ms  "
          f"{statistics.median(ratios[c]):.2f} x true")
PY
