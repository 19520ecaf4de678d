#!/bin/bash
# The README that the Windows zip carries lists every status a run can end
# with, as a batch script's errorlevel sees it: a script that checks for 0, 1
# and 2 alone takes a Ctrl+C or a crash for something else. The statuses the
# program ends with by itself are read from its source, so that a new one
# fails this test until the README names it.
# Usage: windows_readme_test.sh SOURCE_ROOT
set -euo pipefail
root=$1
readme=$root/packaging/windows/README.txt
# The console's stop, as process_windows.cpp ends a stopped run, and the
# fail-fast of every fatal error, as the launcher test expects it whole.
statuses=(
  "$(sed -n 's/^constexpr UINT stopped_status = \(0x[0-9A-Fa-f]*\);$/\1/p' \
       "$root/olmet-utils/src/process/windows/process_windows.cpp")"
  "$(sed -n 's/^constexpr DWORD fail_fast_status = \(0x[0-9A-Fa-f]*\);$/\1/p' \
       "$root/olmet-utils/tests/windows_launch_test.cpp")"
)
failures=0
for status in "${statuses[@]}"; do
  if [[ -z $status ]]; then
    echo "windows_readme_test: a status was not found in the sources" >&2
    failures=$((failures + 1))
  elif ! grep -qiF -- "$status" "$readme"; then
    echo "windows_readme_test: $readme does not list $status" >&2
    failures=$((failures + 1))
  fi
done
for status in 0 1 2; do
  grep -qE "(^|[^0-9x])$status [a-z]" "$readme" ||
    { echo "windows_readme_test: $readme does not list $status" >&2; failures=$((failures + 1)); }
done
((failures == 0)) && echo "windows_readme_test: ${#statuses[@]} + 3 statuses listed"
((failures == 0))
