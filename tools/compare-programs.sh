#!/bin/bash
# Checks that two builds of corvane-keygen (two architectures, say) make the
# same keys: the same bytes on both streams and the same status for every
# 64-digit hex text in the tests' sources (published vectors, edge secrets
# and refused ones), on each network and in both output forms; and random
# keys of each, re-derived by the other from their secrets.
#
# Usage: tools/compare-programs.sh PROGRAM_A PROGRAM_B [RANDOM_KEYS]
#   RANDOM_KEYS  random keys drawn from each program (default 100)
set -euo pipefail
cd "$(dirname "$0")/.."
a=$1 b=$2 count=${3:-100}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 compared=0

run() {  # OUT PROGRAM ARGS...: both streams and the status, in OUT.*
  local out=$1 status=0
  shift
  "$@" >"$out.stdout" 2>"$out.stderr" || status=$?
  echo "$status" >"$out.status"
}
same() {  # what the two programs did with ARGS... is the same
  run "$work/a" "$a" "$@"
  run "$work/b" "$b" "$@"
  compared=$((compared + 1))
  local stream
  for stream in stdout stderr status; do
    if ! cmp -s "$work/a.$stream" "$work/b.$stream"; then
      echo "compare-programs: $stream differs for: $*"
      diff "$work/a.$stream" "$work/b.$stream" | head -n 10 || true
      failures=$((failures + 1))
      return
    fi
  done
}

# NO_COLOR: the error reports are styled by the environment alike on both,
# but plain text makes a difference readable.
export NO_COLOR=1
mapfile -t secrets < <(grep -rhoE '\b[0-9a-fA-F]{64}\b' olmet-utils/src \
                         --include='*.cpp' --include='*.h' | LC_ALL=C sort -u)
((${#secrets[@]} > 0)) || { echo "compare-programs: no secrets in the tests" >&2; exit 1; }
for secret in "${secrets[@]}"; do
  for network in mainnet testnet regtest; do
    same --network "$network" --secret "$secret"
    same --network "$network" --secret "$secret" --json
  done
done

# Random keys: each program's, re-derived from the secret by the other.
rederive() {  # FROM TO NETWORK
  local from=$1 to=$2 network=$3 line secret
  "$from" --network "$network" --count "$count" --json >"$work/random"
  while IFS= read -r line; do
    secret=$(sed -n 's/.*"secret_hex":"\([0-9a-f]\{64\}\)".*/\1/p' <<<"$line")
    compared=$((compared + 1))
    if [[ -z $secret ]]; then
      echo "compare-programs: no secret in: $line"
      failures=$((failures + 1))
    elif [[ $("$to" --network "$network" --secret "$secret" --json) != "$line" ]]; then
      echo "compare-programs: $to derives $secret otherwise than $from"
      failures=$((failures + 1))
    fi
  done <"$work/random"
  [[ $(wc -l <"$work/random") == "$count" ]] || {
    echo "compare-programs: $from wrote no $count keys"
    failures=$((failures + 1))
  }
}
rederive "$a" "$b" mainnet
rederive "$b" "$a" testnet

echo "compare-programs: $compared comparisons, $failures difference(s)"
((failures == 0))
