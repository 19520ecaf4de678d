# shellcheck shell=bash
# Sourced by the test scripts: runs ctest and counts its results from the
# JUnit file it writes, never from its English summary.
#
#   run_ctest CTEST_ARGS...   runs ctest (through "${ctest_runner[@]}" when the
#                             caller sets it, e.g. a build root's chroot), adds
#                             to passed, failed and skipped, and returns 1 when
#                             a test failed or the selection held no test.
#
# The JUnit file lives under the repository's build/ folder, so that a runner
# that binds the repository at the same path sees it too.

passed=${passed:-0}
failed=${failed:-0}
skipped=${skipped:-0}
[[ -v ctest_runner ]] || ctest_runner=()

# FILE: prints "PASSED FAILED SKIPPED", read as XML (tools/build_records.py),
# and fails when the file holds fewer test cases than it declares. A test
# ctest could not start counts as failed, as ctest counts it.
junit_counts() {
  python3 "$(dirname "${BASH_SOURCE[0]}")/build_records.py" junit-counts "$1"
}

run_ctest() {
  mkdir -p build
  local junit counts status=0
  junit=$(mktemp -p "$PWD/build" ctest-junit.XXXXXX.xml)
  # --no-tests=error: a label or filter that matches nothing is a fault of
  # the selection, never a pass.
  "${ctest_runner[@]}" ctest "$@" -j"${jobs:-2}" --output-on-failure --no-tests=error \
    --output-junit "$junit" || status=$?
  if ! counts=$(junit_counts "$junit") || [[ $counts == "0 0 0" ]]; then
    echo "ctest $*: no results (exit status $status)" >&2
    rm -f "$junit"
    failed=$((failed + 1))
    return 1
  fi
  rm -f "$junit"
  local p f s
  read -r p f s <<<"$counts"
  passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
  # ctest's own status also counts: it fails where the file has no place to
  # say so (a test that could not be listed, say).
  if ((f > 0 || status != 0)); then
    ((f > 0)) || failed=$((failed + 1))
    return 1
  fi
}

# The closing line every test script ends with.
summary_line() {
  local line="$passed passed, $failed failed"
  ((skipped == 0)) || line+=", $skipped skipped"
  echo "$line"
}
