#!/bin/bash
# Checks that a built corvane-keygen is hardened, and that our own code was
# compiled so: the statically linked crypto libraries bring protections of
# their own, so a look at the binary alone would pass even if not one of our
# functions had a stack canary.
# Usage: tools/check-hardening.sh PROGRAM COMPILE_COMMANDS_JSON
set -euo pipefail
program=$1
commands=$2
failures=0
fail() { echo "check-hardening: $*" >&2; failures=$((failures + 1)); }

# The binary: position independent, relocations read-only after start-up.
# (Each listing is read whole first: grep -q leaving early would fail the
# pipe.)
header=$(readelf -h "$program")
segments=$(readelf -lW "$program")
dynamic=$(readelf -dW "$program")
# A program with a loader calls the stack protector's check through its
# dynamic symbols; a fully static one has none, its own check being in it,
# named in its symbol table (.symtab).
if grep -q 'INTERP' <<<"$segments"; then
  symbols=$(readelf -W --dyn-syms "$program")
else
  symbols=$(readelf -W --syms "$program")
  # Without a loader nothing would load a library it names: such a program
  # dies at its first run (as -static-libstdc++ with -static-pie makes it).
  ! grep -q '(NEEDED)' <<<"$dynamic" ||
    fail "$program has no interpreter but needs shared libraries"
fi
grep -q 'Type:.*DYN' <<<"$header" || fail "$program is not position independent"
grep -q 'GNU_RELRO' <<<"$segments" || fail "$program has no RELRO segment"
grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "$program binds lazily (no BIND_NOW)"
grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program calls no stack-protector check"

# Control-flow protection is each architecture's own. (On arm64 the linked
# program carries no BTI mark, since the start files and the static
# libraries lack it, so
# only our objects can show it; return-address signing works all the same.)
case $(sed -n 's/^ *Machine: *//p' <<<"$header") in
  AArch64)
    control_flow=-mbranch-protection=standard
    feature='AArch64 feature: BTI, PAC'
    ;;
  *X86-64*)
    control_flow=-fcf-protection
    feature='x86 feature: IBT, SHSTK'
    ;;
  *)
    fail "$program is for a machine this check does not know"
    control_flow= feature=
    ;;
esac

# Our own translation units, as the build compiled them: every compile
# command of our sources in the file, read as JSON and split as a shell
# would (tools/build_records.py), or the check fails.
required=(-fstack-protector-strong -fstack-clash-protection $control_flow
          -Werror=format-security -D_FORTIFY_SOURCE=2)
records="$(dirname "$0")/build_records.py"
checked=$(python3 "$records" hardening "$commands" "${required[@]}") ||
  fail "our translation units are not all hardened (named above)"

# And the canaries are really there: a function of ours that keeps a buffer
# on its stack checks it before returning. The object's path is relative to
# its own entry's directory, which is each target's folder under some
# generators (the package build's), not the top.
if ! object=$(python3 "$records" object "$commands" /process_linux.cpp); then
  fail "no object of the process module in $commands"
else
  names=$(nm "$object")
  grep -q '__stack_chk_fail' <<<"$names" || fail "$object has no stack canary"
  # The compiler marks an object whose every function is protected so.
  notes=$(readelf -n "$object")
  [[ -z $feature ]] || grep -qF "$feature" <<<"$notes" ||
    fail "$object is not marked '$feature'"
fi

if ((failures > 0)); then
  echo "check-hardening: $failures problem(s)" >&2
  exit 1
fi
echo "check-hardening: $program and $checked translation units of ours are hardened"
