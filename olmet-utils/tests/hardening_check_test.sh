#!/bin/bash
# The hardening check refuses a linked program that lacks any property its
# list names, and one that carries a control-flow feature the list denies: a
# small program is linked once as the build links ours (it must pass), then
# once per case with one protection undone (each must fail, naming it). A
# list that claims a feature the program lacks fails too. Our own units are
# the build's, which pass, so only the program can make a case fail.
#
# Usage: hardening_check_test.sh CHECK COMPILE_COMMANDS COMPILER [FLAG...]
set -uo pipefail
check=$1
commands=$2
shift 2
compiler=("$@")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/small.cpp" <<'CPP'
#include <cstdio>
#include <cstring>
// A buffer on the stack, so that the stack protector guards this function.
__attribute__((noinline)) int copy_length(const char* text) {
  char buffer[64];
  std::strncpy(buffer, text, sizeof buffer - 1);
  buffer[sizeof buffer - 1] = '\0';
  return static_cast<int>(std::strlen(buffer));
}
int main(int argc, char** argv) { return copy_length(argc > 0 ? argv[0] : "") > 0 ? 0 : 1; }
CPP

machine=$("${compiler[@]}" -dumpmachine)
# Where a fully static program may be linked at a fixed address: only where
# the C library has no start file for a static PIE (Debian 12's 32-bit ARM,
# ppc64le and s390x). Said here on its own, so that a list that let another
# machine's static program lose its random address fails below.
control_flow='' forced_feature=() carried='' static=pie
# The commas below are the linker options' own.
# shellcheck disable=SC2054
case $machine in
  x86_64-* | i686-*) control_flow=-fcf-protection forced_feature=(-Wl,-z,ibt -Wl,-z,shstk) carried='IBT SHSTK' ;;
  aarch64-*) control_flow=-mbranch-protection=standard forced_feature=(-Wl,-z,force-bti) carried='BTI' ;;
  riscv64-*) ;;
  arm-linux-gnueabi | arm-linux-gnueabihf | powerpc64le-* | s390x-*) static='fixed-address' ;;
  *) echo "no cases for $machine"; exit 1 ;;
esac
# shellcheck disable=SC2054
hardened=(-O2 -fPIE -fstack-protector-strong -fstack-clash-protection ${control_flow:+"$control_flow"}
          -D_FORTIFY_SOURCE=2 -pie -Wl,-z,relro -Wl,-z,now)

failures=0
# link NAME FLAG...: the small program with the hardened flags, then these.
link() {
  local name=$1
  shift
  "${compiler[@]}" "${hardened[@]}" "$@" "$work/small.cpp" -o "$work/$name" 2>"$work/$name.log" || {
    echo "FAIL: cannot link the case '$name':"; cat "$work/$name.log"; failures=$((failures + 1)); return 1; }
}

# expect_pass NAME: the check passes the program NAME.
expect_pass() {
  local out
  if ! out=$(bash "$check" "$work/$1" "$commands" 2>&1); then
    echo "FAIL: the check refuses the program '$1', linked as ours is:"; echo "$out"
    failures=$((failures + 1))
  fi
}
link good && expect_pass good
# The fully static program as its preset links it (-static-pie, or at a
# fixed address where the list allows it).
if [[ $static == pie ]]; then
  link static-pie -static-pie && expect_pass static-pie
else
  link static-fixed-address -static -fno-pie -no-pie && expect_pass static-fixed-address
fi

# expect_refusal NAME MESSAGE [LIST]: the check fails on the program NAME
# and says MESSAGE.
expect_refusal() {
  local name=$1 message=$2 list=${3:-}
  local out status
  out=$(bash "$check" "$work/$name" "$commands" ${list:+"$list"} 2>&1)
  status=$?
  if ((status != 1)) || ! grep -qF -- "$message" <<<"$out"; then
    echo "FAIL: case '$name': status $status, expected 1 and '$message' in:"; echo "$out"
    failures=$((failures + 1))
  fi
}

fixed='-static -fno-pie -no-pie'
cases="lazy|binds lazily|-Wl,-z,lazy
no-relro|has no RELRO segment|-Wl,-z,norelro
no-pie|is not position independent|-fno-pie -no-pie
executable-stack|has an executable stack|-Wl,-z,execstack
no-canary|calls no stack-protector check|-fno-stack-protector"
if [[ $static == pie ]]; then
  cases+="
static-fixed-address|is not position independent|$fixed"
else
  # A static program's own lines are judged too.
  cases+="
static-no-relro|has no RELRO segment|$fixed -Wl,-z,norelro
static-executable-stack|has an executable stack|$fixed -Wl,-z,execstack"
fi
# Only a machine whose compiler marks control-flow protection can carry a
# feature the list denies.
[[ -z $carried ]] || cases+="
feature-denied|carries control-flow features '$carried', the list says 'none'|${forced_feature[*]}"
refused=0
while IFS='|' read -r name message flags; do
  refused=$((refused + 1))
  # shellcheck disable=SC2086  # the flags are words of their own
  link "$name" $flags && expect_refusal "$name" "$message"
done <<<"$cases"

# The document's claim checked the other way: a list that says the program
# carries what it does not.
if [[ -n $carried ]]; then
  claims="$work/claims.txt"
  sed "s/control-flow none/control-flow $carried/" "$(dirname "$check")/linked-program-hardening.txt" >"$claims"
  grep -q "control-flow $carried" "$claims" || { echo "FAIL: the list has no control-flow line to change"; exit 1; }
  expect_refusal good "carries control-flow features 'none', the list says '$carried'" "$claims"
  refused=$((refused + 1))
fi

((failures == 0)) || { echo "$failures case(s) failed"; exit 1; }
echo "the check passes the hardened programs and refuses each of the $refused cases"
