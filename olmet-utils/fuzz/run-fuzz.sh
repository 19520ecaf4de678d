#!/usr/bin/env bash
# Builds the fuzz targets (olmet-utils/fuzz/*_fuzz.cpp) with CMake and clang's
# libFuzzer, sanitized, and runs each for a bounded time; any crash, sanitizer
# report, failed check or hang fails the script.
#
# Usage: run-fuzz.sh [SECONDS] [WORK_DIR]
#   SECONDS   how long to fuzz each target (default 60)
#   WORK_DIR  the build tree, grown corpora and crash inputs
#             (default $TMPDIR/olmet-fuzz)
set -euo pipefail

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "run-fuzz.sh: SECONDS must be a positive whole number, not '$seconds'" >&2
  exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
work="${2:-${TMPDIR:-/tmp}/olmet-fuzz}"
mkdir -p "$work"

cmake -S "$root" --preset fuzz -B "$work/build" >/dev/null
cmake --build "$work/build" --target fuzz_targets -j"$(nproc)"

for source in "$here"/*_fuzz.cpp; do
  name="$(basename "$source" _fuzz.cpp)"
  mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
  echo "== fuzz $name for $seconds s"
  # New inputs go to the first directory, so the checked-in seeds stay as
  # they are.
  "$work/build/olmet-utils/fuzz/${name}_fuzz" \
    -max_total_time="$seconds" \
    -timeout=10 \
    -max_len=512 \
    -artifact_prefix="$work/$name/artifacts/" \
    -print_final_stats=1 \
    "$work/$name/corpus" "$here/corpus/$name"
done
