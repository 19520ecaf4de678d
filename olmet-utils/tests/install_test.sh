#!/bin/bash
# `cmake --install` puts the program, its manual page and the three shells'
# completions in place, and nothing else.
#
# Usage: install_test.sh BUILD_DIR
set -uo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

cmake --install "$build" --prefix "$root/usr" >/dev/null || exit 1
expected='usr/bin/corvane-keygen
usr/share/bash-completion/completions/corvane-keygen
usr/share/fish/vendor_completions.d/corvane-keygen.fish
usr/share/man/man1/corvane-keygen.1
usr/share/zsh/vendor-completions/_corvane-keygen'
installed=$(cd "$root" && find . ! -type d | sed 's|^\./||' | sort)
if [[ $installed != "$expected" ]]; then
  echo "FAIL: installed files differ"
  diff <(echo "$expected") <(echo "$installed")
  exit 1
fi
if ! "$root/usr/bin/corvane-keygen" --version >/dev/null; then
  echo "FAIL: the installed program does not run"
  exit 1
fi
echo "installs exactly the program, its page and its completions"
