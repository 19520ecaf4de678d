#!/bin/bash
# Prints, one a line, the object files of the key path as the program's link
# took them: the members it took from our key libraries (the ones the
# DivisionHelpers test reads in a tested build) and from libsecp256k1's and
# Nettle's archives, each copied out into FOLDER. What the link did not take
# is not in the program, so a division helper of an unused member (Nettle's
# AES key schedule on ARM) is no concern; what it took is. The link is run
# again from the build folder to a scratch file, with the linker's trace. Run
# it where the build ran (in its build root).
#
# Usage: tools/key-path-objects.sh BUILD_DIR FOLDER
set -euo pipefail
build=$(realpath "$1")
rm -rf "$2"
mkdir -p "$2"
folder=$(realpath "$2")
target=olmet-utils/src/bin/corvane-keygen/corvane-keygen
# The archives of the key path, by their file names.
key_path='libolmet_base.a libolmet_keys.a libcorvane_keygen_secret.a libcorvane_keygen_core.a
libsecp256k1.a libnettle.a'
cd "$build"
# Ninja's form of the link, ": && LINK && :".
command=$(ninja -t commands "$target" | tail -n 1)
command=${command#": && "}
command=${command%" && :"}
if [[ $command != *" -o $target "* ]]; then
  echo "key-path-objects.sh: no '-o $target' in the link command:" >&2
  echo "$command" >&2
  exit 1
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
command=${command/" -o $target "/" -o $scratch/program "}
bash -c "$command -Wl,--trace,--trace" >"$scratch/trace" 2>&1 || {
  cat "$scratch/trace" >&2
  echo "key-path-objects.sh: the traced link failed" >&2
  exit 1
}
# Traced twice, the linker names each member it took as "(ARCHIVE)MEMBER";
# relative paths are the build's own.
found=0
while IFS=$'\t' read -r archive member; do
  name=${archive##*/}
  [[ $'\n'${key_path//' '/$'\n'}$'\n' == *$'\n'"$name"$'\n'* ]] || continue
  mkdir -p "$folder/$name"
  ar p "$archive" "$member" >"$folder/$name/$member"
  echo "$folder/$name/$member"
  found=$((found + 1))
done < <(sed -n 's/^(\([^)]*\))\(.*\)$/\1\t\2/p' "$scratch/trace" | LC_ALL=C sort -u)
# A link that takes nothing from them has made no key.
((found > 0)) || {
  echo "key-path-objects.sh: the link took nothing from $key_path" >&2
  exit 1
}
