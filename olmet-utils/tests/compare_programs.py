#!/usr/bin/env python3
"""Two builds of corvane-keygen (two architectures, say) make the same keys.

For every secret of known_keys.json (the published vectors and the hex texts
that are no secret key), on each network and in both output forms: the same
bytes on both streams and the same status. Then random keys of each, derived
again from their secrets by the other, line for line.

Usage: compare_programs.py KNOWN_KEYS_JSON PROGRAM REFERENCE [RANDOM_KEYS]
  PROGRAM      the build under test; OLMET_TEST_KEYGEN, when set, names it
               instead (an installed or released program)
  REFERENCE    the build it must agree with (this machine's own)
  RANDOM_KEYS  random keys drawn from each program (default 100, or what
               OLMET_TEST_RANDOM_KEYS says)
"""

import json
import os
import subprocess
import sys


def run(program, args):
    done = subprocess.run([program, *args], capture_output=True, check=False)
    return done.stdout, done.stderr, done.returncode


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    table_path, program, reference = sys.argv[1:4]
    program = os.environ.get("OLMET_TEST_KEYGEN") or program
    count = int(sys.argv[4] if len(sys.argv) == 5
                else os.environ.get("OLMET_TEST_RANDOM_KEYS") or 100)
    with open(table_path, encoding="utf-8") as file:
        table = json.load(file)
    secrets = sorted({k["secret_arg"] for k in table["keys"]} | set(table["refused"]))
    if not secrets:
        sys.exit(f"no secrets in {table_path}")
    # The error reports are styled by the environment alike on both, but
    # plain text makes a difference readable.
    os.environ["NO_COLOR"] = "1"

    failures = compared = 0
    for secret in secrets:
        for network in ("mainnet", "testnet", "regtest"):
            for form in ([], ["--json"]):
                args = ["--network", network, "--secret", secret, *form]
                compared += 1
                ours, theirs = run(program, args), run(reference, args)
                for name, a, b in zip(("stdout", "stderr", "status"), ours, theirs):
                    if a != b:
                        print(f"{name} differs for {' '.join(args)}:\n"
                              f"  {program}: {a!r}\n  {reference}: {b!r}")
                        failures += 1
                        break

    # Random keys: each program's, derived again from its secret by the other.
    for source, other, network in ((program, reference, "mainnet"),
                                   (reference, program, "testnet")):
        out, err, status = run(source, ["--network", network, "--count", str(count), "--json"])
        lines = out.decode("utf-8", "replace").splitlines()
        if status != 0 or len(lines) != count:
            print(f"{source} wrote {len(lines)} keys of {count} (status {status}): {err!r}")
            failures += 1
        for line in lines:
            compared += 1
            try:
                secret = json.loads(line)["secret_hex"]
            except (ValueError, KeyError):
                print(f"no secret in: {line}")
                failures += 1
                continue
            again, _, _ = run(other, ["--network", network, "--secret", secret, "--json"])
            if again.decode("utf-8", "replace") != line + "\n":
                print(f"{other} derives {secret} otherwise than {source}")
                failures += 1

    print(f"{compared} comparisons, {failures} difference(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
