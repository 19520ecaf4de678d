#!/usr/bin/env python3
"""tools/system_checks.py on what a system that passed every check sent
(system_results/: a riscv64 system's results, its keys replaced by a known
one), packed and framed on a console as tools/system-init.sh sends it; then
on the same spoilt as each fault would spoil it. Every check passes on the
first; on each spoilt one the check that sees the fault fails, and no other,
as the JUnit file it writes records them.

Usage: system_checks_test.py SOURCE_ROOT
"""

import base64
import hashlib
import io
import pathlib
import shutil
import subprocess
import sys
import tarfile
import tempfile
import xml.etree.ElementTree as ElementTree

root = pathlib.Path(sys.argv[1])
checker = root / "tools" / "system_checks.py"
fixture = root / "olmet-utils" / "tests" / "system_results"


def console(results, digest=None):
    """A console as the system writes it: boot lines, then the results as
    busybox's tar, gzip and base64 make them, each line ended by the serial
    line's CR LF."""
    packed = io.BytesIO()
    with tarfile.open(fileobj=packed, mode="w:gz") as archive:
        archive.add(results, arcname=".")
    text = base64.encodebytes(packed.getvalue()).decode()
    lines = ["[    0.000000] Linux version 6.12.124", "static program: 0.64 s",
             "==== results " + (digest or hashlib.sha256(text.encode()).hexdigest())]
    lines += text.splitlines() + ["==== end", "reboot: Restarting system"]
    return "".join(line + "\r\n" for line in lines)


def judged(results, digest=None):
    """{check name: passed} as the checker recorded them."""
    with tempfile.TemporaryDirectory() as scratch:
        log, junit = pathlib.Path(scratch) / "console.log", pathlib.Path(scratch) / "checks.xml"
        log.write_text(console(results, digest), encoding="utf-8")
        subprocess.run([sys.executable, checker, log, pathlib.Path(scratch) / "out", junit,
                        "riscv64: "], capture_output=True, check=True)
        suite = ElementTree.parse(junit).getroot()
    cases = suite.findall("testcase")
    if suite.get("tests") != str(len(cases)) or suite.get("failures") != str(
            sum(case.get("status") == "fail" for case in cases)):
        sys.exit(f"the checker's JUnit file does not count its cases: {suite.attrib}")
    verdicts = {}
    for case in cases:
        passed = case.get("status") == "run" and case.find("failure") is None
        verdicts[case.get("name").removeprefix("riscv64: ")] = passed
    return verdicts


def replace(old, new):
    return lambda text: text.replace(old, new) if old in text else sys.exit(f"no {old!r}")


FAILURE = ('<testcase name="RefusesTheAttemptAndEndsTheRunBySigsys/create_file" '
           'status="run" result="completed" classname="Attempts/KeygenConfinement">'
           '<failure message="Expected equality of these values:&#10;  out.term_signal&#10;'
           '    Which is: 0&#10;  SIGSYS" type="" /></testcase>')

# What each fault leaves, and the one check that must fail on it.
spoilt = [
    ("no filter during a run", "status-untraced.program",
     replace("Seccomp:\t2", "Seccomp:\t0"), "confined during a untraced run"),
    ("a parent's filter, none of its own", "status-traced.parent",
     replace("Seccomp:\t0\nSeccomp_filters:\t0", "Seccomp:\t2\nSeccomp_filters:\t1"),
     "confined during a traced run"),
    ("a stop ended by SIGSYS", "stop-TERM.status", replace("143", "159"),
     "SIGTERM ends a run by that signal, after a whole key"),
    ("a key cut short by a stop", "stop-HUP.tail", lambda text: text[:-30],
     "SIGHUP ends a run by that signal, after a whole key"),
    ("a trace without our frames", "trace.err",
     replace("run_main(int, char**)", "run_main"), "a refused run's trace names our frames"),
    ("a traced crash report cut short", "crash-traced.err", lambda text: text[:-60],
     "a crash report comes out whole, traced"),
    ("a trace without main", "crash-traced.err", replace("\x1b[91mmain\x1b", "\x1b[91m??\x1b"),
     "a crash report comes out whole, traced"),
    ("the shell's word after a crash report", "crash.err", lambda text: text + "Aborted\n",
     "a crash report comes out whole"),
    ("a crash ended by SIGSYS", "crash.status", replace("134", "159"),
     "a crash report comes out whole"),
    ("an attempt that was not refused", "confinement.xml",
     replace('<testcase name="RefusesTheAttemptAndEndsTheRunBySigsys/create_file"',
             FAILURE + '<testcase name="x"'),
     "Attempts/KeygenConfinement.RefusesTheAttemptAndEndsTheRunBySigsys/create_file"),
]

faults = []
baseline = judged(fixture)
if not baseline or not all(baseline.values()):
    faults.append(f"the passing results: {sorted(n for n, ok in baseline.items() if not ok)} failed")
with tempfile.TemporaryDirectory() as scratch:
    for fault, name, spoil, check in spoilt:
        results = pathlib.Path(scratch) / "results"
        shutil.rmtree(results, ignore_errors=True)
        shutil.copytree(fixture, results)
        path = results / name
        path.write_bytes(spoil(path.read_bytes().decode()).encode())
        failed = sorted(n for n, ok in judged(results).items() if not ok)
        if failed != [check]:
            faults.append(f"{fault}: failed {failed}, not [{check!r}]")
    # Results the console garbled, or another run's.
    failed = sorted(n for n, ok in judged(fixture, digest="0" * 64).items() if not ok)
    if failed != ["the system ran the checks and gave their results"]:
        faults.append(f"a wrong digest: failed {failed}")
    # Results that would write outside their folder on this machine.
    results = pathlib.Path(scratch) / "results"
    shutil.rmtree(results, ignore_errors=True)
    shutil.copytree(fixture, results)
    (results / "escape").symlink_to("/etc/passwd")
    failed = sorted(n for n, ok in judged(results).items() if not ok)
    if failed != ["the system ran the checks and gave their results"]:
        faults.append(f"a link out of the results: failed {failed}")

for fault in faults:
    print(fault)
print(f"{len(spoilt) + 3} cases: {len(faults)} faults")
sys.exit(1 if faults else 0)
