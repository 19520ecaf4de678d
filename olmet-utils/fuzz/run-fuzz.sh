#!/usr/bin/env bash
# Builds the command-line parser's fuzz target and runs it for a bounded
# time; any crash, sanitizer report, failed check or hang fails the script.
#
# Usage: run-fuzz.sh [SECONDS] [WORK_DIR]
#   SECONDS   how long to fuzz (default 60)
#   WORK_DIR  binary, grown corpus and crash inputs (default $TMPDIR/olmet-args-fuzz)
set -euo pipefail

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "run-fuzz.sh: SECONDS must be a positive whole number, not '$seconds'" >&2
  exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="$here/../src"
work="${2:-${TMPDIR:-/tmp}/olmet-args-fuzz}"
mkdir -p "$work/corpus" "$work/artifacts"

clang++-14 -std=c++20 -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -g -O1 -Wall -Wextra -Wpedantic \
  -I"$src" \
  "$here/args_fuzz.cpp" \
  "$src/bin/corvane-keygen/args.cpp" \
  "$src/bin/corvane-keygen/cli_text.cpp" \
  -o "$work/args_fuzz"

# New inputs go to the first directory, so the checked-in seeds stay as
# they are.
"$work/args_fuzz" \
  -max_total_time="$seconds" \
  -timeout=10 \
  -max_len=512 \
  -artifact_prefix="$work/artifacts/" \
  -print_final_stats=1 \
  "$work/corpus" "$here/corpus/args"
