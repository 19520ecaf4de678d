#!/bin/bash
# The version text, the package's changelog and the release notes carry the
# project's version.
#
# Usage: version_test.sh PROGRAM PROJECT_VERSION CHANGELOG NEWS
set -uo pipefail
program=$1
version=$2
changelog=$3
news=$4

failures=0
text=$("$program" --version)
if [[ $text != "corvane-keygen $version" ]]; then
  echo "FAIL: the program says '$text', the project is at $version"
  failures=$((failures + 1))
fi
# The upstream part: a Debian revision, if any, follows the last hyphen.
packaged=$(dpkg-parsechangelog -l "$changelog" -S Version) || exit 1
if [[ ${packaged%-*} != "$version" ]]; then
  echo "FAIL: $changelog is at $packaged, the project at $version"
  failures=$((failures + 1))
fi
# The newest section comes first: "## VERSION", perhaps with more after it.
noted=$(sed -n 's/^## \([^ ]*\).*/\1/p' "$news" | head -n 1)
if [[ $noted != "$version" ]]; then
  echo "FAIL: the newest section of $news is '${noted:-none}', the project is at $version"
  failures=$((failures + 1))
fi
((failures == 0)) || exit 1
echo "program, project, changelog and release notes agree on $version"
