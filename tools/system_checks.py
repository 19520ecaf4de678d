#!/usr/bin/env python3
"""Judges what a system booted by tools/system-test.sh showed.

Its first process (tools/system-init.sh) wrote the results of every check to
the console as a gzip'd tar, base64-encoded, between a line
"==== results SHA256" (the digest of the encoded text) and "==== end". This
unpacks them into RESULTS_DIR, prints what each check saw ("FAIL: NAME: WHY"
for each that failed), and records every check as a test case of the JUnit
file JUNIT_FILE, NAME_PREFIX before its name, as tools/ctest-counts.sh
records one (tools/build_records.py counts them).

Usage: system_checks.py CONSOLE_LOG RESULTS_DIR JUNIT_FILE NAME_PREFIX
"""

import base64
import hashlib
import io
import json
import pathlib
import re
import sys
import tarfile
import xml.etree.ElementTree as ElementTree

SIGNALS = {"TERM": 15, "HUP": 1}
SIGABRT = 6

# The pieces of a report, as the program writes them.
CRASH_HEAD = "\x1b[31mThe application panicked (crashed).\x1b[0m\nMessage:  \x1b[36m"
DEVICE_FULL = "failed printing to stdout: No space left on device (os error 28)"
HINTS_WITH_TRACE = ("Run with CORVANE_BACKTRACE_ALL_FRAMES=1 to disable frame filtering.\n"
                    "Run with CORVANE_BACKTRACE=full to include source snippets.\n")
HINTS_WITHOUT_TRACE = ("Stack trace omitted. Run with CORVANE_BACKTRACE=1 to display it.\n"
                       "Run with CORVANE_BACKTRACE=full to include source snippets.\n")
RULE = "  " + "\u2501" * 34 + " BACKTRACE " + "\u2501" * 35
COUNT_ZERO = "Error: \n   0: --count 0 would generate nothing\n\n"
KEY_LABELS = ("network:      ", "address:      ", "private key:  ", "secret (hex): ")
ESCAPE = re.compile(r"\x1b\[[0-9;]*m")


# Every check, (name, why it failed or None), in the order made.
checks = []


def check(outcome, name, why=""):
    checks.append((name, None if outcome else why or "failed"))
    if not outcome:
        print(f"FAIL: {name}: {why}")


def write_junit(path, prefix):
    suite = ElementTree.Element("testsuite", name=prefix.strip(), tests=str(len(checks)),
                                failures=str(sum(why is not None for _, why in checks)))
    for name, why in checks:
        case = ElementTree.SubElement(suite, "testcase", name=prefix + name,
                                      classname=prefix + name,
                                      status="run" if why is None else "fail")
        if why is not None:
            ElementTree.SubElement(case, "failure", message=why)
    ElementTree.ElementTree(suite).write(path, encoding="utf-8", xml_declaration=True)


def unpack(console, results):
    """The results the system wrote to its console, unpacked into results;
    None where it wrote none whole."""
    lines = console.read_text(encoding="utf-8", errors="replace").replace("\r", "").split("\n")
    begin = next((i for i, line in enumerate(lines) if line.startswith("==== results ")), None)
    if begin is None:
        return "no results on the console"
    try:
        end = lines.index("==== end", begin)
    except ValueError:
        return "the results end before their closing line"
    text = "".join(line + "\n" for line in lines[begin + 1:end])
    if hashlib.sha256(text.encode()).hexdigest() != lines[begin].split()[2]:
        return "the results on the console are not the ones the system sent"
    results.mkdir(parents=True, exist_ok=True)
    with tarfile.open(fileobj=io.BytesIO(base64.b64decode(text)), mode="r:gz") as archive:
        # What the system sent is outside input: files and folders only, and
        # only below the results. Python's own filter does that where it has
        # one; some builds of Debian 12's Python 3.11 have none.
        if hasattr(tarfile, "data_filter"):
            try:
                archive.extractall(results, filter="data")
            except tarfile.FilterError as refused:
                return f"the results hold what is not a plain file below them: {refused}"
        else:
            for member in archive.getmembers():
                path = pathlib.PurePosixPath(member.name)
                if not (member.isfile() or member.isdir()) or path.is_absolute() or \
                        ".." in path.parts:
                    return f"the results hold {member.name!r}, not a plain file below them"
            archive.extractall(results)
    for line in lines[:begin]:
        if line.startswith(("static program: ", "confinement test: ", "== deadline")):
            print("  in the system, " + line)
    return None


def read(results, name):
    path = results / name
    return path.read_bytes().decode("utf-8", errors="replace") if path.exists() else None


def status_fields(text):
    fields = {}
    for line in (text or "").splitlines():
        key, _, value = line.partition(":")
        fields[key] = value.strip()
    return fields


def confined(results, trace):
    program = read(results, f"status-{trace}.program")
    parent = read(results, f"status-{trace}.parent")
    line = read(results, f"status-{trace}.line")
    print(f"  {trace} run: " + ", ".join((program or "no status").splitlines()) +
          "; its parent: " + ", ".join((parent or "no status").splitlines()))
    own, theirs = status_fields(program), status_fields(parent)
    why = []
    if own.get("Seccomp") != "2":
        why.append(f"Seccomp {own.get('Seccomp')}, not 2 (filter)")
    if own.get("NoNewPrivs") != "1":
        why.append(f"NoNewPrivs {own.get('NoNewPrivs')}")
    try:
        if int(own["Seccomp_filters"]) != int(theirs["Seccomp_filters"]) + 1:
            why.append("Seccomp_filters not one more than its parent's")
    except (KeyError, ValueError):
        why.append("no Seccomp_filters")
    try:
        key = json.loads(line or "")
        if key.get("network") != "Mainnet" or len(key.get("secret_hex", "")) != 64:
            why.append(f"its first line is no mainnet key: {line!r}")
    except ValueError:
        why.append(f"its first line is no JSON key: {line!r}")
    if read(results, f"status-{trace}.err"):
        why.append("it wrote to standard error")
    check(not why, f"confined during a {trace} run", "; ".join(why))


def whole_key_at_end(tail):
    """Whether text keys end with a whole key (and the empty line after it,
    if the next one was begun)."""
    if not tail.endswith("\n"):
        return False
    lines = tail.removesuffix("\n").removesuffix("\n").split("\n")[-4:]
    return (len(lines) == 4 and all(line.startswith(label) for line, label in zip(lines, KEY_LABELS))
            and lines[0] == KEY_LABELS[0] + "Testnet"
            and re.fullmatch(r"[0-9a-f]{64}", lines[3][len(KEY_LABELS[3]):]) is not None)


def stopped(results, signal):
    status = (read(results, f"stop-{signal}.status") or "").strip()
    print(f"  kill -{signal}: the shell sees status {status or 'none'}")
    why = []
    if status != str(128 + SIGNALS[signal]):
        why.append(f"status {status}, not {128 + SIGNALS[signal]}" +
                   (" (SIGSYS: the filter refused a call)" if status == "159" else ""))
    if read(results, f"stop-{signal}.err"):
        why.append("standard error: " + read(results, f"stop-{signal}.err")[:200])
    if not whole_key_at_end(read(results, f"stop-{signal}.tail") or ""):
        why.append("the keys do not end with a whole key")
    check(not why, f"SIG{signal} ends a run by that signal, after a whole key", "; ".join(why))


def trace_entries(report):
    """The entries of a report's stack trace, (function, position or None)."""
    entries = []
    for line in ESCAPE.sub("", report).split("\n"):
        name = re.fullmatch(r"\s*[0-9]+: (.+)", line)
        position = re.fullmatch(r"\s+at (\S+:[0-9]+)", line)
        if name:
            entries.append([name.group(1), None])
        elif position and entries:
            entries[-1][1] = position.group(1)
    return entries


def ours(entries):
    return [(function, position) for function, position in entries
            if function.startswith("olmet::") and position and
            position.startswith("./olmet-utils/src/")]


def refused_run_trace(results):
    status = (read(results, "trace.status") or "").strip()
    report = read(results, "trace.err") or ""
    plain = ESCAPE.sub("", report)
    entries = trace_entries(report)
    print(f"  CORVANE_BACKTRACE=1 --count 0: status {status}; frames: " +
          ", ".join(f"{function.split('(')[0]} at {position}"
                    for function, position in entries if position))
    why = []
    if status != "1":
        why.append(f"status {status}, not 1")
    if read(results, "trace.out"):
        why.append("it wrote to standard output")
    if not plain.startswith(COUNT_ZERO + RULE + "\n"):
        why.append("the report does not begin with the error and the trace")
    for function in ("olmet::keygen::run_main(int, char**)",):
        if not any(name == function and position and
                   re.fullmatch(r"\./olmet-utils/src/bin/corvane-keygen/run\.cpp:[0-9]+", position)
                   for name, position in entries):
            why.append(f"no {function} at run.cpp")
    if not any(name == "main" and position and position.startswith(
            "./olmet-utils/src/bin/corvane-keygen/main.cpp:") for name, position in entries):
        why.append("no main at main.cpp")
    if not plain.endswith("\n\n" + HINTS_WITH_TRACE):
        why.append("the report does not end with its hints")
    if why:
        print("  its standard error:\n" + plain)
    check(not why, "a refused run's trace names our frames", "; ".join(why))


def crash_report(results, traced):
    name = "crash-traced" if traced else "crash"
    status = (read(results, f"{name}.status") or "").strip()
    report = read(results, f"{name}.err") or ""
    print(f"  {'CORVANE_BACKTRACE=1 ' if traced else ''}--network testnet >/dev/full: "
          f"status {status}, {len(report.encode())} bytes of report")
    why = []
    if status != str(128 + SIGABRT):
        why.append(f"status {status}, not {128 + SIGABRT} (SIGABRT)")
    location = (re.escape(CRASH_HEAD + DEVICE_FULL) + r"\x1b\[0m\nLocation: \x1b\[35m"
                r"olmet-utils/src/[^\x1b]+\x1b\[0m:\x1b\[35m[0-9]+\x1b\[0m\n\n")
    head = re.match(location, report)
    if not head:
        why.append("it does not begin with the message and its location")
    elif traced:
        entries = trace_entries(report[head.end():])
        if not report[head.end():].startswith(RULE + "\n"):
            why.append("no trace after the location")
        if not ours(entries):
            why.append("no frame of ours with its position")
        if not entries or entries[-1][0] != "main":
            why.append("the trace does not end at main")
        if not report.endswith("\n\n" + HINTS_WITH_TRACE):
            why.append("the report does not end with its hints")
    elif report[head.end():] != HINTS_WITHOUT_TRACE:
        why.append("after the location, more or less than the hints")
    if why:
        print("  its standard error:\n" + ESCAPE.sub("", report))
    check(not why, f"a crash report comes out whole{', traced' if traced else ''}",
          "; ".join(why))


def confinement_suite(results):
    status = (read(results, "confinement.status") or "").strip()
    log = read(results, "confinement.log") or ""
    try:
        root = ElementTree.parse(results / "confinement.xml").getroot()
    except (ElementTree.ParseError, OSError) as error:
        print("  the confinement test's output:\n" + log[-3000:])
        check(False, "the confinement test ran", f"no results ({error}); status {status}")
        return
    failures = 0
    cases = list(root.iter("testcase"))
    print(f"  the confinement test of the dynamic build: {len(cases)} tests, status {status}")
    # A filter that selects nothing runs nothing, and passes.
    for suite in ("Attempts/KeygenConfinement", "KeygenConfinementBaseline"):
        if not any(case.get("classname") == suite for case in cases):
            failures += 1
            check(False, f"the confinement test ran {suite}", "no such test ran")
    for case in cases:
        name = f"{case.get('classname')}.{case.get('name')}"
        failure = [element.get("message", "") for element in case.findall("failure")]
        skipped = case.find("skipped")
        if failure:
            failures += 1
            check(False, name, failure[0].split("\n")[0][:300])
            print("  " + "\n  ".join(failure)[:3000])
        elif skipped is not None or case.get("result") == "skipped":
            # Nothing these kernels lack makes a test skip: a skip is a fault
            # of the system.
            failures += 1
            message = "" if skipped is None else skipped.get("message", "")
            check(False, name, "skipped: " + message[:300])
        elif case.get("status") != "run":
            failures += 1
            check(False, name, f"status {case.get('status')}")
        else:
            check(True, name)
    if failures == 0 and status != "0":
        check(False, "the confinement test ran", f"status {status} with no failed test")


def main():
    console, results = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    try:
        judge(console, results)
    finally:
        write_junit(sys.argv[3], sys.argv[4])
    return 0


def judge(console, results):
    missing = unpack(console, results) if console.exists() else "no console output"
    check(missing is None, "the system ran the checks and gave their results", missing or "")
    if missing:
        return
    print("  " + (read(results, "uname") or "").strip())
    for trace in ("untraced", "traced"):
        confined(results, trace)
    for signal in SIGNALS:
        stopped(results, signal)
    refused_run_trace(results)
    crash_report(results, traced=True)
    crash_report(results, traced=False)
    confinement_suite(results)


if __name__ == "__main__":
    sys.exit(main())
