#!/bin/bash
# Every test binary of a build under Valgrind's memcheck, and with them every
# run of the program that the black-box tests start: Valgrind follows each
# exec into corvane-keygen. A few minutes; a step of tools/test.sh, whose
# counts hold one result for each test program and one for the processes'
# logs (tools/ctest-counts.sh).
# Usage: tools/memcheck.sh [BUILD_DIR]   (default build/test, as tools/test.sh
# builds it; a sanitizer build cannot run under Valgrind)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}

if ! command -v valgrind >/dev/null; then
  echo "memcheck.sh: valgrind is not installed (apt-get install valgrind)" >&2
  exit 2
fi
if grep -q '^OLMET_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "memcheck.sh: $build is a sanitizer build; Valgrind cannot run it" >&2
  exit 2
fi
# Every test program the build's ctest knows, each once: a new one is never
# left out, and a test ctest lists without a program (a target not built)
# stops the run. Tests that are scripts (their first word outside the build)
# run programs of their own, the constant-time test Valgrind itself.
listing=$(ctest --test-dir "$build" --show-only=json-v1)
if ! programs=$(python3 tools/build_records.py test-programs "$build" <<<"$listing"); then
  echo "memcheck.sh: cannot list the test programs of $build" >&2
  exit 2
fi
mapfile -t tests < <(sed -n 's/^gtest\t//p' <<<"$programs")
# Tests that are programs of ours but not GoogleTest's (the fuzz seed
# replays): each command as ctest runs it.
mapfile -t commands < <(sed -n 's/^run\t//p' <<<"$programs")
if [[ -z $programs ]]; then
  echo "memcheck.sh: ctest lists no test program in $build; build it first" >&2
  exit 2
fi
for test in "${tests[@]}" "${commands[@]%%$'\t'*}"; do
  if [[ ! -x "$test" ]]; then
    echo "memcheck.sh: $test is missing; build $build first" >&2
    exit 2
  fi
done

# Tests whose subject Valgrind itself changes carry a label beside them, and
# the test preset memcheck leaves those labels out (its description says
# why): what ctest lists without the preset but not with it is skipped, by
# name, as a GoogleTest filter.
kept=$(ctest --preset memcheck --test-dir "$build" --show-only=json-v1)
skip=$(python3 -c '
import json, sys
every, kept = (json.loads(text)["tests"] for text in sys.stdin.read().split("\f"))
kept = {test["name"] for test in kept}
print(":".join(test["name"] for test in every if test["name"] not in kept))' \
  <<<"$listing"$'\f'"$kept")
if [[ -z $skip ]]; then
  echo "memcheck.sh: the preset memcheck leaves no test of $build out" >&2
  exit 2
fi

source tools/ctest-counts.sh
logs=$(mktemp -d)
echo "memcheck logs in $logs"
status=0
for test in "${tests[@]}"; do
  echo "== $(basename "$test")"
  # The logs go to files: the programs' standard error is what the tests
  # compare, byte for byte.
  # The binutils that the trace tests run on the program are not ours, and
  # their leaks would turn into the failing status those tests check.
  if valgrind --tool=memcheck --leak-check=full --error-exitcode=1 \
      --trace-children=yes --trace-children-skip='*/nm,*/objcopy' \
      --log-file="$logs/$(basename "$test").%p.log" \
      "$test" --gtest_filter="-$skip" --gtest_brief=1; then
    record_check "memcheck: $(basename "$test")" 0
  else
    record_check "memcheck: $(basename "$test")" 1 "a test failed under Valgrind"
    status=1
  fi
done
for command in "${commands[@]}"; do
  IFS=$'\t' read -r -a words <<<"$command"
  echo "== $(basename "${words[0]}")"
  if valgrind --tool=memcheck --leak-check=full --error-exitcode=1 \
      --log-file="$logs/$(basename "${words[0]}").%p.log" "${words[@]}" >/dev/null; then
    record_check "memcheck: ${words[*]##*/}" 0
  else
    record_check "memcheck: ${words[*]##*/}" 1 "failed under Valgrind"
    status=1
  fi
done

# Every process's own verdict. Memory errors count wherever they happen.
# Leaks count in processes that ended normally; one that aborts (a crash
# report) stops without releasing anything, by design, so its leaks are
# listed but not held against it.
errors='Invalid (read|write|free)|uninitialised|Mismatched free|overlap|fishy value|Syscall param'
leaks='(definitely|indirectly|possibly) lost in loss record'
faulty=0
for log in "$logs"/*.log; do
  command=$(sed -n 's/^==[0-9]*== Command: //p' "$log")
  if grep -qE "$errors" "$log"; then
    echo "memory errors in: $command (see $log)"
    faulty=$((faulty + 1))
  fi
  if grep -qE "$leaks" "$log"; then
    if grep -q 'Process terminating with default action of signal' "$log"; then
      echo "leaks at an abort (not counted): $command (see $log)"
    else
      echo "leaks in: $command (see $log)"
      faulty=$((faulty + 1))
    fi
  fi
done
processes=$(ls "$logs" | wc -l)
echo "$processes processes checked"
if ((faulty == 0)); then
  record_check "memcheck: $processes processes without memory errors or leaks" 0
else
  record_check "memcheck: the logs of $processes processes" 1 \
    "$faulty memory errors or leaks (logs in $logs)"
  status=1
fi
if ((status == 0)); then
  echo "memcheck: no errors, no leaks"
else
  echo "memcheck: FAILED" >&2
fi
exit "$status"
