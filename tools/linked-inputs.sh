#!/bin/bash
# Names what the linker took into corvane-keygen from outside our own
# sources: the program's link run again from the build folder, to a scratch
# file, with the linker's trace. Prints one line per file that gave the
# program code (an archive of which a member was taken, a start file), with
# the Debian package that installed it, and that package's source and
# version, where dpkg knows the file ("-" where not: a library built outside
# dpkg), as
#   PATH<TAB>PACKAGE<TAB>SOURCE_PACKAGE<TAB>SOURCE_VERSION
# Shared libraries are left out: the program loads them, it does not carry
# them. Run it where the build ran (in its build root, for a release).
#
# Usage: tools/linked-inputs.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
target=olmet-utils/src/bin/corvane-keygen/corvane-keygen
cd "$build"
if [[ -f build.ninja ]]; then
  # A Windows build's program is the .exe.
  ninja -t query "$target.exe" >/dev/null 2>&1 && target=$target.exe
  command=$(ninja -t commands "$target" | tail -n 1)
  # Ninja's form, ": && LINK && :", with the trace to go on the link.
  command=${command#": && "}
  command=${command%" && :"}
else
  # A Makefile build (a Debian package's): the link line is kept beside it.
  command="cd '$build/olmet-utils/src/bin/corvane-keygen' && $(cat \
    olmet-utils/src/bin/corvane-keygen/CMakeFiles/corvane-keygen.dir/link.txt)"
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
output=" -o $target "
base=" -o ${target##*/} "
if [[ $command == *"$output"* ]]; then
  command=${command/"$output"/" -o $scratch/program "}
elif [[ $command == *"$base"* ]]; then
  command=${command/"$base"/" -o $scratch/program "}
else
  echo "linked-inputs.sh: no '-o $target' in the link command:" >&2
  echo "$command" >&2
  exit 1
fi
bash -c "$command -Wl,--trace,--trace" >"$scratch/trace" 2>&1 || {
  cat "$scratch/trace" >&2
  echo "linked-inputs.sh: the traced link failed" >&2
  exit 1
}
owner() {  # PATH: the package, with its architecture, that installed it
  dpkg-query -S "$1" 2>/dev/null | head -n 1 | sed 's/, .*//; s/: .*//' || true
}
# Traced twice, the linker names each input it took: "(ARCHIVE)MEMBER" for
# a member taken from an archive, the path alone for an object or a shared
# library; relative paths are the build's own.
sed -n 's/^(\(\/[^)]*\)).*$/\1/p; /^\/.*\.o$/p; /^\/.*\.obj$/p' "$scratch/trace" |
  while IFS= read -r path; do realpath -- "$path"; done | LC_ALL=C sort -u |
  while IFS= read -r path; do
    [[ $path == "$build"/* ]] && continue
    package=$(owner "$path")
    # A file may be known by its path before the merged /usr.
    [[ -n $package || $path != /usr/* ]] || package=$(owner "${path#/usr}")
    if [[ -n $package ]]; then
      printf '%s\t%s\t%s\n' "$path" "${package%:*}" \
        "$(dpkg-query -W -f='${source:Package}\t${source:Version}' "$package" | head -n 1)"
    else
      printf '%s\t-\t-\t-\n' "$path"
    fi
  done
