#!/bin/bash
# Installs, as root on Debian 12, whatever the build and the tests need and
# this machine lacks: the packages of tools/packages.txt that it installs
# always, and those of each option asked for. Refreshes the package lists
# only when something is missing, so a ready machine is left alone.
#
# Usage: install-deps.sh [--test] [--package] [--windows] [--roots] [--cross] [--system] [--release]
#   --test     also what the tests need
#   --package  also what building and checking the Debian package needs
#   --windows  also what the Windows build and its tests under Wine need
#   --roots    also what makes the cached roots (tools/build-root.sh)
#   --cross    also what runs another architecture's programs
#   --system   also what boots another architecture's kernel in a full-system emulator
#   --release  also what packs the release (the Windows zip) and signs it
set -euo pipefail
table=$(dirname "$0")/packages.txt

wanted=(always)
for option in "$@"; do
  case $option in
    --test | --package | --windows | --roots | --cross | --system | --release)
      wanted+=("${option#--}")
      ;;
    *)
      echo "install-deps.sh: unknown option '$option'" >&2
      exit 2
      ;;
  esac
done
packages=()
while read -r package machine _; do
  [[ -z $package || $package == '#'* ]] && continue
  IFS=, read -ra asked_by <<<"$machine"
  for option in "${wanted[@]}"; do
    if [[ " ${asked_by[*]} " == *" $option "* ]]; then
      packages+=("$package")
      break
    fi
  done
done <"$table"

# A library can be installed once per architecture: the machine's own (or
# the one for all) is the one the build needs.
native=$(dpkg --print-architecture)
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status} ${Architecture}\n' "$package" 2>/dev/null |
       grep -qE "ok installed ($native|all)\$"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]} > 0)); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # Waits for another apt or dpkg run on the machine rather than failing.
  apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=300 \
    "${missing[@]}"
fi
