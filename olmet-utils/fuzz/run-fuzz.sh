#!/usr/bin/env bash
# Builds the fuzz targets of the two parsers of outside input (the command
# line and the --secret text) and runs each for a bounded time; any crash,
# sanitizer report, failed check or hang fails the script.
#
# Usage: run-fuzz.sh [SECONDS] [WORK_DIR]
#   SECONDS   how long to fuzz each target (default 60)
#   WORK_DIR  binaries, grown corpora and crash inputs (default $TMPDIR/olmet-fuzz)
set -euo pipefail

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "run-fuzz.sh: SECONDS must be a positive whole number, not '$seconds'" >&2
  exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
src="$here/../src"
work="${2:-${TMPDIR:-/tmp}/olmet-fuzz}"
mkdir -p "$work"

# The version text takes the project's version, as the CMake build passes it.
version=$(sed -n 's/^project(olmet_utils VERSION \([0-9.]*\) .*/\1/p' "$here/../../CMakeLists.txt")
if [[ -z $version ]]; then
  echo "run-fuzz.sh: no project version found in CMakeLists.txt" >&2
  exit 1
fi
flags=(-std=c++20 -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -g -O1 -Wall -Wextra -Wpedantic
       -I"$src" -isystem /usr/include/elfutils -DOLMET_VERSION="\"$version\"")

build() {  # $1: target name; the rest: sources and libraries
  local name=$1
  shift
  clang++-14 "${flags[@]}" "$here/${name}_fuzz.cpp" "$@" -o "$work/${name}_fuzz"
}

run() {  # $1: target name
  local name=$1
  mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
  # New inputs go to the first directory, so the checked-in seeds stay as
  # they are.
  "$work/${name}_fuzz" \
    -max_total_time="$seconds" \
    -timeout=10 \
    -max_len=512 \
    -artifact_prefix="$work/$name/artifacts/" \
    -print_final_stats=1 \
    "$work/$name/corpus" "$here/corpus/$name"
}

build args "$src/bin/corvane-keygen/args.cpp" "$src/bin/corvane-keygen/cli_text.cpp" \
  "$src/report/utf8.cpp"
# parse_secret lives with the run, which pulls in the whole command.
build secret \
  "$src"/bin/corvane-keygen/{args,cli_text,json_line,run}.cpp \
  "$src"/lib/{base58,hash,secure_wipe,transparent_key}.cpp \
  "$src"/report/{error_report,output,stack_trace,utf8}.cpp \
  -lsecp256k1 -lnettle -ldl

run args
run secret
