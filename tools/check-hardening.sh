#!/bin/bash
# Checks that a built corvane-keygen is hardened, and that our own code was
# compiled so. The program is judged by its own image (its ELF header,
# segments, dynamic section and property note) against the one list of what
# each machine's linked program carries, tools/linked-program-hardening.txt,
# which the documents name: a claim that the linked program does not carry
# fails here. Our objects are judged apart: the statically linked libraries
# bring protections of their own, so a look at the program alone would pass
# even if not one of our functions had a stack canary.
# Usage: tools/check-hardening.sh PROGRAM COMPILE_COMMANDS_JSON [LIST]
# (LIST is the list to judge by, the one above unless given.)
set -euo pipefail
program=$1
commands=$2
list=${3:-$(dirname "$0")/linked-program-hardening.txt}
failures=0
fail() { echo "check-hardening: $*" >&2; failures=$((failures + 1)); }

# (Each listing is read whole first: grep -q leaving early would fail the
# pipe.)
header=$(readelf -h "$program")
segments=$(readelf -lW "$program")
dynamic=$(readelf -dW "$program")
notes=$(readelf -n "$program")
# The machine's name in the list. 32-bit ARM's two Debian ABIs share the
# machine field: the header's flags tell the hard-float one (armhf) from the
# soft-float one (armel). GCC has control-flow protection for x86 and
# arm64 only.
control_flow='' object_feature=''
case $(sed -n 's/^ *Machine: *//p' <<<"$header") in
  AArch64)
    machine=aarch64
    control_flow=-mbranch-protection=standard
    object_feature='AArch64 feature: BTI, PAC'
    ;;
  *X86-64*)
    machine=x86-64
    control_flow=-fcf-protection
    object_feature='x86 feature: IBT, SHSTK'
    ;;
  'Intel 80386')
    machine=i686
    control_flow=-fcf-protection
    object_feature='x86 feature: IBT, SHSTK'
    ;;
  ARM)
    case $(sed -n 's/^ *Flags: *//p' <<<"$header") in
      *'hard-float ABI'*) machine=armhf ;;
      *'soft-float ABI'*) machine=armel ;;
      *)
        echo "check-hardening: $program is for 32-bit ARM with an ABI this check does not know" >&2
        exit 1
        ;;
    esac
    ;;
  PowerPC64)
    if grep -q 'little endian' <<<"$header"; then machine=ppc64le; else machine=ppc64; fi
    ;;
  'IBM S/390')
    machine=s390x
    ;;
  RISC-V)
    machine=riscv64
    ;;
  *)
    echo "check-hardening: $program is for a machine this check does not know" >&2
    exit 1
    ;;
esac

# A program with a loader calls the stack protector's check through its
# dynamic symbols; a fully static one has none, its own check being in it,
# named in its symbol table (.symtab).
if grep -q 'INTERP' <<<"$segments"; then
  kind=dynamic
  symbols=$(readelf -W --dyn-syms "$program")
else
  kind=static
  symbols=$(readelf -W --syms "$program")
  # Without a loader nothing would load a library it names: such a program
  # dies at its first run (as -static-libstdc++ with -static-pie makes it).
  ! grep -q '(NEEDED)' <<<"$dynamic" ||
    fail "$program has no interpreter but needs shared libraries"
fi

# The control-flow features of the program's GNU property note, sorted, or
# "none".
linked_features() {
  sed -n 's/.*\(x86\|AArch64\) feature: //p' <<<"$notes" | tr -d ' ' | tr ',' '\n' |
    sed '/^$/d' | LC_ALL=C sort | paste -sd ' ' | sed 's/^$/none/'
}

# Where the program is loaded must be judged, by a pie or a fixed-address
# line.
judged=0 placed=0

# One line of the list: does the program carry it? A line of pie,
# fixed-address or bind-now that names kinds (dynamic, static) holds for a
# program of those kinds only. Counts what it judges in judged.
judge() {
  local property=$1
  shift
  case $property in
    pie | fixed-address | bind-now)
      if (($# > 0)); then
        local word applies=false
        for word; do
          case $word in
            dynamic | static) [[ $word != "$kind" ]] || applies=true ;;
            *) fail "$list gives $property a kind this check does not know: $word" ;;
          esac
        done
        $applies || return 0
      fi ;;
  esac
  judged=$((judged + 1))
  case $property in
    pie)
      placed=$((placed + 1))
      grep -q 'Type:.*DYN' <<<"$header" || fail "$program is not position independent" ;;
    fixed-address)
      # Linked for one address (ELF type EXEC), with nothing for a loader
      # to do: no dynamic section, so no symbol is bound at run time, and
      # the C library's start-up makes the RELRO segment read-only itself.
      placed=$((placed + 1))
      grep -q 'Type:.*EXEC' <<<"$header" || fail "$program is not linked at a fixed address"
      ! grep -qE 'DYNAMIC|INTERP' <<<"$segments" ||
        fail "$program is linked at a fixed address but has a loader's segments" ;;
    relro)
      grep -q 'GNU_RELRO' <<<"$segments" || fail "$program has no RELRO segment" ;;
    bind-now)
      grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "$program binds lazily (no BIND_NOW)" ;;
    stack-not-executable)
      # The flags stand between the sizes and the alignment; without the
      # segment at all the kernel gives an executable stack.
      local flags
      flags=$(awk '$1 == "GNU_STACK" { f = ""; for (i = 7; i < NF; i++) f = f $i; print f }' <<<"$segments")
      [[ -n $flags && $flags != *E* ]] || fail "$program has an executable stack" ;;
    stack-protector)
      grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program calls no stack-protector check" ;;
    control-flow)
      local want have
      want=$(printf '%s\n' "$@" | LC_ALL=C sort | paste -sd ' ')
      have=$(linked_features)
      [[ $have == "$want" ]] ||
        fail "$program carries control-flow features '$have', the list says '$want'" ;;
    *)
      fail "$list names a property this check does not know: $property" ;;
  esac
}

while read -r listed property values; do
  [[ -z $listed || $listed == \#* || $listed != "$machine" ]] && continue
  # shellcheck disable=SC2086  # the values are words of their own
  judge "$property" $values
done <"$list"
((judged > 0)) || fail "$list lists nothing for $machine"
((placed == 1)) ||
  fail "$list says $placed times where a $kind program for $machine is loaded (pie or fixed-address), not once"

# Our own translation units, as the build compiled them: every compile
# command of our sources in the file, read as JSON and split as a shell
# would (tools/build_records.py), or the check fails.
required=(-fstack-protector-strong -fstack-clash-protection ${control_flow:+"$control_flow"}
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
  # The compiler marks an object whose every function is protected so,
  # though the linked program loses the mark (see the list).
  if [[ -n $object_feature ]]; then
    object_notes=$(readelf -n "$object")
    grep -qF "$object_feature" <<<"$object_notes" ||
      fail "$object is not marked '$object_feature'"
  fi
fi

if ((failures > 0)); then
  echo "check-hardening: $failures problem(s)" >&2
  exit 1
fi
echo "check-hardening: $program carries the $judged properties listed for a $kind program for $machine," \
     "and $checked translation units of ours are hardened"
