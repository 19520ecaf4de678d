#!/bin/bash
# The program under Valgrind's memcheck, with every random byte it draws
# marked undefined by a preloaded getrandom: a branch, a memory address or a
# write whose value depends on a key is a report, and any report fails. What
# is public by nature the program itself declares public (declassify).
# Text and JSON, several keys a run. Refuses to pass when nothing was marked.
# Usage: constant_time_test.sh VALGRIND PRELOAD PROGRAM
# OLMET_TEST_KEYGEN, when set, names the program instead (an installed one), as
# for every black-box suite.
set -euo pipefail
valgrind=$1
preload=$2
program=${OLMET_TEST_KEYGEN:-$3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# $1: name, $2: keys, $3: lines of output expected, then the arguments.
check_run() {
  local name=$1 keys=$2 lines=$3
  shift 3
  local log=$work/$name.log status=0
  # The loader splits LD_PRELOAD at spaces as well as colons, and a build
  # folder may have a space in its path: the library is named alone and
  # found in its folder, which LD_LIBRARY_PATH splits at colons only.
  LD_PRELOAD=${preload##*/} LD_LIBRARY_PATH=${preload%/*} \
    "$valgrind" --tool=memcheck --error-exitcode=99 \
    --track-origins=yes --leak-check=no --log-file="$log" \
    "$program" "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  # 99 is memcheck's own status for reports, shown below.
  if ((status != 0 && status != 99)); then
    fail "$name: exit status $status"
    cat "$work/$name.err" >&2
  fi
  local marked
  marked=$(sed -n 's/.*constant-time check: marked \([0-9]*\) random bytes secret.*/\1/p' "$log" |
    awk '{ n += $1 } END { print n + 0 }')
  if ((marked < 32 * keys)); then
    fail "$name: $marked random bytes marked, fewer than its $keys secrets need:" \
      "the check saw no secret and proves nothing"
  fi
  if ! grep -q 'ERROR SUMMARY: 0 errors' "$log"; then
    fail "$name: memcheck reports values that depend on a secret:"
    grep -vE 'constant-time check: marked|^==[0-9]+== *$' "$log" >&2
  fi
  local got
  got=$(wc -l <"$work/$name.out")
  if ((got != lines)); then
    fail "$name: $got lines of output, not $lines"
  fi
}

# Text: four lines a key, an empty one between keys.
check_run text 3 14 --network mainnet --count 3
check_run json 3 3 --network testnet --count 3 --json

if ((failed)); then
  exit 1
fi
echo "constant time: no report in text and JSON runs of 3 keys each"
