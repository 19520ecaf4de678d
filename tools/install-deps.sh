#!/bin/bash
# Installs, as root on Debian 12, whatever the build and the tests need and
# this machine lacks. Refreshes the package lists only when something is
# missing, so a ready machine is left alone.
#
# Usage: install-deps.sh [--test] [--package] [--windows] [--arm64] [--arm64-system] [--trixie] [--static] [--release]
#   --test     also what the tests need
#   --package  also what building and checking the Debian package needs
#   --windows  also what the Windows build and its tests under Wine need
#   --arm64    also what makes the arm64 build root and runs its programs
#   --arm64-system  also what boots an arm64 Debian in a full-system emulator
#   --trixie   also what makes the Debian 13 root
#   --static   also what makes the static program's build root and the
#              Debian 11 root it is tested in
#   --release  also what packs the release (the Windows zip) and signs it
set -euo pipefail

# valgrind: the program's Linux build includes its memcheck client requests
# (no separate development package carries them), and the constant-time test
# runs it.
packages=(
  build-essential cmake ninja-build pkg-config help2man
  libsecp256k1-dev nettle-dev libseccomp-dev nlohmann-json3-dev libc6-dbg valgrind
  libgtest-dev libgmock-dev libbenchmark-dev
)
for option in "$@"; do
  case $option in
    # The fuzz targets need clang with libFuzzer's runtime; the page and
    # completion tests need man and the shells.
    # python3 reads the build's and ctest's files for the checks.
    # ssh-keygen makes the throwaway keys of the release verifier's test.
    --test) packages+=(clang-14 libclang-rt-14-dev man-db zsh fish python3 openssh-client) ;;
    --package) packages+=(debhelper lintian) ;;
    # The cross compiler, Wine to run what it builds, the tools that build
    # the libraries from Debian's sources, GoogleTest's sources, and tmux to
    # look at Wine's console.
    --windows)
      packages+=(g++-mingw-w64-x86-64-posix wine64 autoconf automake libtool m4
                 dpkg-dev googletest tmux)
      ;;
    # The arm64 build, its tests and its package happen in a build root of
    # their own (tools/arm64-root.sh); the machine only makes it and hands
    # arm64 programs to qemu.
    --arm64) packages+=(mmdebstrap binfmt-support qemu-user qemu-user-binfmt) ;;
    # The system's root is made with arm64 programs run under qemu-user, and
    # booted in qemu's arm64 machine.
    --arm64-system)
      packages+=(mmdebstrap binfmt-support qemu-user qemu-user-binfmt qemu-system-arm cpio)
      ;;
    --trixie) packages+=(mmdebstrap) ;;
    --static) packages+=(mmdebstrap) ;;
    --release) packages+=(zip openssh-client) ;;
    *)
      echo "install-deps.sh: unknown option '$option'" >&2
      exit 2
      ;;
  esac
done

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
