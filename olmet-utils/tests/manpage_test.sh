#!/bin/bash
# The manual page renders without a warning, and stays whole when the build
# runs where styles are forced.
#
# Usage: manpage_test.sh PROGRAM PAGE MAN_DIR
#   PROGRAM  the program the page was made from
#   PAGE     the page the build made from it
#   MAN_DIR  the folder of the script and the include file that made it
set -uo pipefail
program=$1
page=$2
man_dir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A page made by the same script with CLICOLOR_FORCE set, as a terminal
# session or a CI runner may have it.
CLICOLOR_FORCE=1 sh "$man_dir/make-manpage.sh" "$program" \
  "$man_dir/corvane-keygen.h2m" "$work/forced.1" || exit 1

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
for made in "$page" "$work/forced.1"; do
  MANWIDTH=80 man --warnings -l "$made" >"$work/text" 2>"$work/warnings"
  status=$?
  ((status == 0)) || fail "$made: man exits with $status"
  [[ -s $work/warnings ]] && fail "$made: man warns: $(cat "$work/warnings")"
  grep -q $'\e' "$made" "$work/text" && fail "$made: escape sequences in the page"
  # The synopsis is help2man's reading of the usage line.
  grep -A1 '^SYNOPSIS$' "$work/text" | grep -qx ' *corvane-keygen \[OPTIONS\] --network <NETWORK>' ||
    fail "$made: no synopsis of the usage line"
  # The network values read as the help shows them: ragged, with no word
  # broken by a hyphen, even where one is longer than the line.
  values=$(sed -n '/Possible values:/,/^$/p' "$work/text" | sed 1d)
  [[ -n $values ]] || fail "$made: no network values"
  grep -E '[^ ]  +[^ ]|[-‐]$' <<<"$values" &&
    fail "$made: a network value is justified or hyphenated"
  # The hand-written sections made it in.
  for section in 'EXIT STATUS' ENVIRONMENT SECURITY EXAMPLES; do
    grep -qx "$section" "$work/text" || fail "$made: no section $section"
  done
  # The footer carries the version from the program's --version.
  version=$("$program" --version)
  grep -q "^$version  " "$work/text" || fail "$made: no '$version' in the footer"
done
((failures == 0)) || exit 1
echo "the page renders cleanly, also when made with styles forced"
