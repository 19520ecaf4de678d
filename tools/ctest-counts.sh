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

# FILE: prints "PASSED FAILED SKIPPED". A test ctest could not start (its
# program missing, a fixture failed) is in the file as "notrun" beside the
# ones that asked to be skipped; ctest counts it as failed, and so does this.
junit_counts() {
  awk '
    /<testsuite[ >]/ { suite = 1 }
    /<testcase / {
      settle()
      status = $0
      sub(/.* status="/, "", status)
      sub(/".*/, "", status)
      if (status == "run") ++passed
      else if (status == "fail") ++failed
      else if (status == "notrun") pending = 1
      else if (status != "disabled") { ++failed; print "unknown status: " status > "/dev/stderr" }
    }
    pending && /<skipped message="SKIP_(RETURN_CODE|REGULAR_EXPRESSION)/ { ++skipped; pending = 0 }
    pending && /<\/testcase>/ { settle() }
    function settle() { if (pending) ++failed; pending = 0 }
    END {
      settle()
      if (!suite) exit 1
      print passed + 0, failed + 0, skipped + 0
    }' "$1"
}

run_ctest() {
  mkdir -p build
  local junit counts status=0
  junit=$(mktemp -p "$PWD/build" ctest-junit.XXXXXX.xml)
  # --no-tests=error: a label or filter that matches nothing is a fault of
  # the selection, never a pass.
  "${ctest_runner[@]}" ctest "$@" -j"${jobs:-2}" --output-on-failure --no-tests=error \
    --output-junit "$junit" || status=$?
  if ! counts=$(junit_counts "$junit" 2>/dev/null) || [[ $counts == "0 0 0" ]]; then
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
