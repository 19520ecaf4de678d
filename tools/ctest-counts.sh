# shellcheck shell=bash
# Sourced by the test scripts: every result of a run is a JUnit file, and
# every count is read from those files (tools/build_records.py), never from
# ctest's English summary nor kept by hand.
#
#   run_ctest CTEST_ARGS...   runs ctest (through "${ctest_runner[@]}" when the
#                             caller sets it, e.g. a build root's chroot) with
#                             its JUnit file in $results_dir, and returns 1
#                             when a test failed or the selection held no test
#                             (a run without results is recorded as a failure)
#   record_check NAME STATUS [MESSAGE]
#                             records a check that is no ctest test, passed
#                             when STATUS is 0
#   summary_line              prints the closing line of the results so far,
#                             "N passed, N failed[, N skipped]", and sets
#                             passed, failed and skipped to them
#
#   OLMET_RESULTS_DIR  the folder of a whole run's results (tools/test.sh sets
#                      it); each script keeps its own in a folder of its name
#                      there. A script run alone keeps them in build/results/.
#   results_name       set before sourcing: that folder's name, where one
#                      script serves several steps (tools/cross-test.sh ARCH)
#
# The files live under the repository's build/ folder, so that a runner that
# binds the repository at the same path sees them too.

results_dir=${OLMET_RESULTS_DIR:-$PWD/build/results}/${results_name:-$(basename "$0" .sh)}
rm -rf "$results_dir"
mkdir -p "$results_dir"
# What summary_line totals: this script's results.
results_scope=$results_dir
passed=0 failed=0 skipped=0
[[ -v ctest_runner ]] || ctest_runner=()
_records="$(dirname "${BASH_SOURCE[0]}")/build_records.py"

record_check() {
  local name=$1 status=$2 message=${3:-}
  local file
  file=$(mktemp -p "$results_dir" check.XXXXXX.xml)
  if ((status == 0)); then
    python3 "$_records" junit-record "$file" "$name" pass
  else
    python3 "$_records" junit-record "$file" "$name" fail "$message"
  fi
}

run_ctest() {
  local junit counts status=0
  junit=$(mktemp -p "$results_dir" ctest.XXXXXX.xml)
  # --no-tests=error: a label or filter that matches nothing is a fault of
  # the selection, never a pass.
  "${ctest_runner[@]}" ctest "$@" -j"${jobs:-2}" --output-on-failure --no-tests=error \
    --output-junit "$junit" || status=$?
  if ! counts=$(python3 "$_records" junit-counts "$junit") || [[ $counts == "0 0 0" ]]; then
    echo "ctest $*: no results (exit status $status)" >&2
    rm -f "$junit"
    record_check "ctest $*" 1 "no results (exit status $status)"
    return 1
  fi
  local failures
  failures=$(cut -d' ' -f2 <<<"$counts")
  # ctest's own status also counts: it fails where the file has no place to
  # say so (a test that could not be listed, say).
  if ((failures == 0 && status != 0)); then
    record_check "ctest $*" 1 "exit status $status with no failed test"
  fi
  ((failures == 0 && status == 0))
}

summary_line() {
  local counts
  counts=$(python3 "$_records" junit-total "$results_scope") || counts="0 1 0"
  read -r passed failed skipped <<<"$counts"
  local line="$passed passed, $failed failed"
  ((skipped == 0)) || line+=", $skipped skipped"
  echo "$line"
}
