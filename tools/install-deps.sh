#!/bin/bash
# Installs, as root on Debian 12, whatever the build and the tests need and
# this machine lacks. Refreshes the package lists only when something is
# missing, so a ready machine is left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libsecp256k1-dev nettle-dev nlohmann-json3-dev libdw-dev libc6-dbg
  libgtest-dev libgmock-dev libbenchmark-dev
)
if [[ "${1:-}" == "--test" ]]; then
  # The fuzz targets need clang with libFuzzer's runtime. libdw's download
  # client must be installed for the test that it is never loaded to mean
  # anything.
  packages+=(clang-14 libclang-rt-14-dev libdebuginfod1)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]} > 0)); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
