#!/usr/bin/env python3
"""Fails when an object file of the key path calls a division helper.

Where a machine has no divide instruction for the width (64-bit division on
32-bit x86 and ARM, any division on ARMv5), GCC calls libgcc's helpers, whose
time depends on the operands: on a secret, that is a leak.

Usage: division_helpers_test.py NM OBJECT...
"""
import subprocess
import sys

HELPERS = {
    # libgcc's generic ones (32-bit x86, and what every machine may call)
    "__udivdi3", "__umoddi3", "__udivmoddi4", "__divdi3", "__moddi3",
    "__divmoddi4", "__udivsi3", "__umodsi3", "__divsi3", "__modsi3",
    "__udivmodsi4", "__divmodsi4",
    # ARM's EABI run-time names
    "__aeabi_uldivmod", "__aeabi_ldivmod", "__aeabi_uidiv", "__aeabi_uidivmod",
    "__aeabi_idiv", "__aeabi_idivmod",
}


def undefined_symbols(nm, path):
    output = subprocess.run([nm, "--undefined-only", "--format=posix", path],
                            check=True, capture_output=True, text=True).stdout
    return {line.split()[0] for line in output.splitlines() if line.strip()}


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    nm, objects = sys.argv[1], sys.argv[2:]
    failures = 0
    any_undefined = False
    for path in objects:
        symbols = undefined_symbols(nm, path)
        any_undefined = any_undefined or bool(symbols)
        for helper in sorted(symbols & HELPERS):
            print(f"{path}: calls {helper}")
            failures += 1
    # Every one of these objects calls something (the C++ run-time, memcpy):
    # none at all would mean nm read nothing, and the check saw nothing.
    if not any_undefined:
        print("no undefined symbol in any object: nothing was read")
        return 1
    print(f"{len(objects)} objects, {failures} calls of a division helper")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
