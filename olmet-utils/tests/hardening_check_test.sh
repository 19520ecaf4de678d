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
# The commas below are the linker options' own.
# shellcheck disable=SC2054
case $machine in
  x86_64-* | i686-*) control_flow=-fcf-protection forced_feature=(-Wl,-z,ibt -Wl,-z,shstk) carried='IBT SHSTK' ;;
  aarch64-*) control_flow=-mbranch-protection=standard forced_feature=(-Wl,-z,force-bti) carried='BTI' ;;
  # No control-flow protection there, nor any feature a link could force:
  # the cases of a feature are not theirs.
  arm-* | s390x-*) control_flow='' forced_feature=() carried='' ;;
  *) echo "no cases for $machine"; exit 1 ;;
esac
# shellcheck disable=SC2054
hardened=(-O2 -fPIE -fstack-protector-strong -fstack-clash-protection ${control_flow:+"$control_flow"}
          -D_FORTIFY_SOURCE=2 -pie -Wl,-z,relro -Wl,-z,now)

failures=0 cases=0
# link NAME FLAG...: the small program with the hardened flags, then these.
link() {
  local name=$1
  shift
  "${compiler[@]}" "${hardened[@]}" "$@" "$work/small.cpp" -o "$work/$name" 2>"$work/$name.log" || {
    echo "FAIL: cannot link the case '$name':"; cat "$work/$name.log"; failures=$((failures + 1)); return 1; }
}

link good && if ! out=$(bash "$check" "$work/good" "$commands" 2>&1); then
  echo "FAIL: the check refuses the small program linked as ours is:"; echo "$out"
  failures=$((failures + 1))
fi

# expect_refusal NAME MESSAGE [LIST]: the check fails on the program NAME
# and says MESSAGE.
expect_refusal() {
  local name=$1 message=$2 list=${3:-}
  local out status
  cases=$((cases + 1))
  out=$(bash "$check" "$work/$name" "$commands" ${list:+"$list"} 2>&1)
  status=$?
  if ((status != 1)) || ! grep -qF -- "$message" <<<"$out"; then
    echo "FAIL: case '$name': status $status, expected 1 and '$message' in:"; echo "$out"
    failures=$((failures + 1))
  fi
}

# A feature the list denies, where the machine has one a link can force.
feature_case=''
[[ -z $carried ]] ||
  feature_case="feature-denied|carries control-flow features '$carried', the list says 'none'|${forced_feature[*]}"
while IFS='|' read -r name message flags; do
  [[ -n $name ]] || continue
  # shellcheck disable=SC2086  # the flags are words of their own
  link "$name" $flags && expect_refusal "$name" "$message"
done <<CASES
lazy|binds lazily|-Wl,-z,lazy
no-relro|has no RELRO segment|-Wl,-z,norelro
no-pie|is not position independent|-fno-pie -no-pie
executable-stack|has an executable stack|-Wl,-z,execstack
no-canary|calls no stack-protector check|-fno-stack-protector
$feature_case
CASES

# The document's claim checked the other way: a list that says the program
# carries what it does not.
if [[ -n $carried ]]; then
  claims="$work/claims.txt"
  sed "s/control-flow none/control-flow $carried/" "$(dirname "$check")/linked-program-hardening.txt" >"$claims"
  grep -q "control-flow $carried" "$claims" || { echo "FAIL: the list has no control-flow line to change"; exit 1; }
  expect_refusal good "carries control-flow features 'none', the list says '$carried'" "$claims"
fi

((failures == 0)) || { echo "$failures case(s) failed"; exit 1; }
echo "the check passes the hardened program and refuses each of the $cases cases"
