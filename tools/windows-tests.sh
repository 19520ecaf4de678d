# shellcheck shell=bash
# Sourced by tools/windows-test.sh (after tools/ctest-counts.sh): the tests
# of the Windows build under Wine. Each run goes through $wine_logged, so a
# run that Wine itself fails carries Wine's own errors in its output; ctest
# keeps every test's output in its log, which is kept aside on a failure.

# BUILD_DIR PRESET CTEST_ARGS...: run_ctest with the test preset, and on a
# failure the path of ctest's full log, copied where the next run cannot
# overwrite it.
wine_ctest() {
  local dir=$1 preset=$2
  shift 2
  run_ctest --preset "$preset" "$@" && return
  local kept
  kept=$(mktemp -p "$PWD/build" wine-failed.XXXXXX.log)
  cp "$dir/Testing/Temporary/LastTest.log" "$kept" 2>/dev/null || true
  echo "Wine's errors and every test's output: $kept"
}

windows_unit_tests() {
  echo "== unit tests, the launcher, the console and the screen, under Wine"
  wine_ctest build/windows windows || true
}

windows_blackbox_tests() {
  echo "== the black-box tests, from the Linux side, against the .exe under Wine"
  cmake --preset default >/dev/null
  cmake --build --preset default -j"$jobs"
  # The preset leaves out, by their labels, the tests that need what only a
  # Linux parent or the Linux build has (linux-only, needs-procfs,
  # needs-ptrace, needs-rlimit, needs-mount-namespace, needs-argument-zero);
  # the launcher above covers argument zero and non-UTF-8
  # arguments for Windows, the screen tests Ctrl+C and the console.
  # These compare the program's standard error byte for byte, and Wine's
  # error channel writes there too (at every fail-fast, "err:seh:
  # NtRaiseException Unhandled exception code c0000409"): the preset runs
  # the .exe through Wine quiet.
  wine_ctest build/test windows-blackbox || true
}
