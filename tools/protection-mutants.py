#!/usr/bin/python3
"""Removes each protection of the table (TABLE below), one at a time, and
shows which test then fails.

Each row names an edit (file, old text, new text) that takes one protection
out, and the tests that must fail without it. In a scratch copy of the work
tree with a build of its own, each edit is applied alone, the build is
brought up to date, the row's tests run first and, only if they all pass, the
rest of the suite; both with --stop-on-failure, so that a killed mutant costs
little. Then the file is put back.

The rows of the family "hardening" need no build: each flag of each of our
translation units is taken out of a copy of the build's compile_commands.json
(its undoing flag appended, as a later option would), and the hardening check
must name that unit.

Prints the table (killed by which test, or survived) and exits non-zero when
a mutant survived, an edit's old text is not in its file exactly once, or an
edit does not build. A row that says why its protection "survives" (no test
can tell it from its absence) fails the run when it is killed instead, so
that the reason is looked at again. The rows with build = "windows" take the
copy's Windows build (the preset "windows", with the libraries and Wine
prefix of tools/windows-test.sh) and run its tests under Wine. Out of CI: a full run takes about 20
minutes on two cores, after a full build of the copy the first time (see
docs/testing.md).

With --check it changes and builds nothing: each row's edit must still be
in its file exactly once, and each test it names must be one that the build
of its kind lists, with every file of that build the test runs a file the
build makes; so the table cannot fall behind the code between full runs. A
few seconds; tools/test.sh runs it.

Usage: tools/protection-mutants.py [-k SUBSTRING] [-x SUBSTRING] [WORK_DIR]
       tools/protection-mutants.py --check KIND=BUILD_DIR...
  -k SUBSTRING  only the rows whose name contains it
  -x SUBSTRING  leave out the rows whose name contains it
  WORK_DIR      the scratch copy and its build (default build/mutants)
  --check       KIND is linux or windows (a row's build), BUILD_DIR a build
                of that kind, up to date (as tools/test.sh leaves build/test
                and build/windows)
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import tomllib
import xml.etree.ElementTree as ElementTree

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The one place that says where the table is.
TABLE = os.path.join(ROOT, "tools", "protection-mutants.toml")
JOBS = "2"

# What undoes each hardening flag when it comes later on the command line.
UNDOING = {
    "-fstack-protector-strong": "-fno-stack-protector",
    "-fstack-clash-protection": "-fno-stack-clash-protection",
    "-fcf-protection": "-fcf-protection=none",
    "-mbranch-protection=standard": "-mbranch-protection=none",
    "-Werror=format-security": "-Wno-error=format-security",
    "-D_FORTIFY_SOURCE=2": "-U_FORTIFY_SOURCE",
}


def run(command, cwd, quiet=True):
    return subprocess.run(command, cwd=cwd, text=True,
                          stdout=subprocess.PIPE if quiet else None,
                          stderr=subprocess.STDOUT if quiet else None)


def tracked_files():
    listing = subprocess.run(
        ["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
        cwd=ROOT, check=True, stdout=subprocess.PIPE).stdout
    return [name for name in listing.decode().split("\0")
            if name and os.path.isfile(os.path.join(ROOT, name))]


def sync_copy(tree):
    """The work tree as it is now, uncommitted changes included; files that
    did not change keep their times, so the build stays incremental."""
    for name in tracked_files():
        source = os.path.join(ROOT, name)
        target = os.path.join(tree, name)
        with open(source, "rb") as stream:
            content = stream.read()
        if os.path.exists(target):
            with open(target, "rb") as stream:
                if stream.read() == content:
                    continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(source, target)


def failed_tests(junit):
    """The names of the tests that failed or could not run, from ctest's
    JUnit file."""
    try:
        root = ElementTree.parse(junit).getroot()
    except (ElementTree.ParseError, OSError):
        return None
    names = []
    for case in root.iter("testcase"):
        # A parameterised case's name carries its parameter as a comment
        # ("  # GetParam() = ..."), which the test's own name has not.
        name = test_name(case.get("name"))
        status = case.get("status")
        if status == "fail":
            names.append(name)
        elif status == "notrun":
            reason = case.find("skipped")
            message = "" if reason is None else reason.get("message", "")
            if not message.startswith("SKIP_"):
                names.append(name)
    return names


def ctest(build, selection):
    """Runs the selected tests; the first that failed, or None."""
    with tempfile.NamedTemporaryFile(suffix=".xml", dir=build) as junit:
        result = run(["ctest", "--test-dir", build, "-j", JOBS, "--stop-on-failure",
                      "--no-tests=ignore", "--output-junit", junit.name] + selection,
                     cwd=ROOT)
        failed = failed_tests(junit.name)
    if failed:
        return failed[0]
    if result.returncode != 0:
        return "(ctest failed: " + (result.stdout.strip().splitlines() or ["?"])[-1] + ")"
    return None


def test_name(listed):
    """A test's name as the table gives it: ctest lists a parameterised case
    with its parameter as a comment ("  # GetParam() = ..."), which the
    table leaves out."""
    return listed.split("  # ", 1)[0]


def listed_tests(build):
    """Each test that the build's ctest knows, by name: its command."""
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             stdout=subprocess.PIPE, text=True, check=True).stdout
    return {test_name(test["name"]): test.get("command") or []
            for test in json.loads(listing)["tests"]}


def build_outputs(build):
    """Every file the build makes, as ninja names it (from the build folder)."""
    listing = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"],
                             stdout=subprocess.PIPE, text=True, check=True).stdout
    return {line.rsplit(": ", 1)[0] for line in listing.splitlines() if ": " in line}


def targets_of(build, names, tests=None, outputs=None):
    """The files of the build that the named tests run, beside the program:
    a kill is then seen without relinking every other test program first.
    A test may name several (a script, a library it preloads, the program),
    or a folder of the build, which is no file to make."""
    tests = listed_tests(build) if tests is None else tests
    outputs = build_outputs(build) if outputs is None else outputs
    targets = {"corvane-keygen"}
    for name in names:
        for word in tests.get(name, []):
            if word.startswith(build + os.sep):
                relative = os.path.relpath(word, build)
                if relative in outputs:
                    targets.add(relative)
    return sorted(targets)


def exact(names):
    """A ctest selection of exactly NAMES, with or without a parameter's
    comment."""
    return "^(" + "|".join(re.escape(n) for n in names) + ")(  # .*)?$"


def source_row(row, tree, build):
    path = os.path.join(tree, row["file"])
    with open(path, encoding="utf-8") as stream:
        original = stream.read()
    matches = original.count(row["old"])
    if matches != 1:
        return f"EDIT DOES NOT MATCH ({matches} places)", False
    try:
        with open(path, "w", encoding="utf-8") as stream:
            stream.write(original.replace(row["old"], row["new"]))
        built = run(["cmake", "--build", build, "-j", JOBS, "--target"]
                    + targets_of(build, row["tests"]), cwd=ROOT)
        if built.returncode != 0:
            return "DOES NOT BUILD", False
        killer = ctest(build, ["-R", exact(row["tests"])])
        if killer is None:
            if run(["cmake", "--build", build, "-j", JOBS], cwd=ROOT).returncode != 0:
                return "DOES NOT BUILD", False
            killer = ctest(build, ["-E", exact(row["tests"])])
        if killer is None:
            return "SURVIVED", False
        if killer not in row["tests"]:
            return f"killed by {killer} (not a test the row names)", True
        return f"killed by {killer}", True
    finally:
        with open(path, "w", encoding="utf-8") as stream:
            stream.write(original)


def hardening_family(build):
    """One mutant per flag per unit, each fed to the hardening check."""
    commands_file = os.path.join(build, "compile_commands.json")
    with open(commands_file, encoding="utf-8") as stream:
        entries = json.load(stream)
    records = os.path.join(ROOT, "tools", "build_records.py")
    machine = subprocess.run(["uname", "-m"], stdout=subprocess.PIPE, text=True).stdout
    control_flow = ("-mbranch-protection=standard" if machine.startswith("aarch64")
                    else "-fcf-protection")
    flags = ["-fstack-protector-strong", "-fstack-clash-protection", control_flow,
             "-Werror=format-security", "-D_FORTIFY_SOURCE=2"]
    ours = [i for i, e in enumerate(entries)
            if re.search(r"/olmet-utils/(src|tests|fuzz)/", e["file"])]
    survivors = []
    with tempfile.TemporaryDirectory() as scratch:
        mutated = os.path.join(scratch, "compile_commands.json")
        for index in ours:
            for flag in flags:
                changed = [dict(e) for e in entries]
                changed[index]["command"] += " " + UNDOING[flag]
                with open(mutated, "w", encoding="utf-8") as stream:
                    json.dump(changed, stream, indent=2)
                check = subprocess.run(
                    [sys.executable, records, "hardening", mutated] + flags,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                named = f"{entries[index]['file']}: compiled without {flag}"
                if check.returncode == 0 or named not in check.stderr:
                    survivors.append(f"{entries[index]['file']} {UNDOING[flag]}")
    return len(ours) * len(flags), survivors


def windows_build(tree):
    """The copy's Windows build, configured and built once; its directory.
    The libraries and the Wine prefix go into this process's environment,
    which every later build and ctest run inherits."""
    made = subprocess.run(["bash", "tools/windows-test.sh", "--environment"], cwd=ROOT,
                          stdout=subprocess.PIPE, text=True, check=True).stdout
    for line in made.strip().splitlines()[-2:]:
        name, value = line.split("=", 1)
        os.environ[name] = value
    os.environ.update(WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d")
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        os.environ.pop(name, None)
    build = os.path.join(tree, "build", "windows")
    if not os.path.exists(os.path.join(build, "build.ninja")):
        run(["cmake", "--preset", "windows"], cwd=tree, quiet=False)
    if run(["cmake", "--build", build, "-j", JOBS], cwd=ROOT, quiet=False).returncode != 0:
        return None
    return build


def row_faults(row, builds):
    """What keeps ROW from being run as it stands: its edit that no longer
    matches, a test it names that its build does not list, or a file such a
    test runs that its build does not make. BUILDS maps a kind of build to
    (its folder, its tests, the files it makes)."""
    if row.get("family") == "hardening":
        return [] if row.get("tests") == [] else ["a hardening row names no tests"]
    missing = [f for f in ("name", "file", "old", "new", "tests") if f not in row]
    if missing:
        return ["no " + ", ".join(missing)]
    faults = []
    path = os.path.join(ROOT, row["file"])
    if not os.path.isfile(path):
        faults.append(f"{row['file']} is no file")
    else:
        with open(path, encoding="utf-8") as stream:
            matches = stream.read().count(row["old"])
        if matches != 1:
            faults.append(f"the old text is in {row['file']} {matches} times, not once")
    if row["old"] == row["new"]:
        faults.append("the edit changes nothing")
    if not row["tests"]:
        faults.append("it names no test")
    kind = row.get("build", "linux")
    if kind not in builds:
        return faults + [f"no {kind} build to check its tests against"]
    build, tests, outputs = builds[kind]
    for name in row["tests"]:
        if name not in tests:
            faults.append(f"{name} is no test of {build}")
            continue
        for word in tests[name]:
            if (word.startswith(build + os.sep) and not os.path.exists(word)
                    and os.path.relpath(word, build) not in outputs):
                faults.append(f"{name} runs {word}, which the build does not make")
    # What a run would ask the build for: a name ninja does not know fails
    # the build of every row before its edit is even tried.
    targets = targets_of(build, row["tests"], tests, outputs)
    dry = subprocess.run(["ninja", "-C", build, "-n"] + targets, text=True,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if dry.returncode != 0:
        faults.append("ninja knows not all of " + " ".join(targets) + ": "
                      + (dry.stdout.strip().splitlines() or ["?"])[-1])
    return faults


def check(rows, pairs):
    builds = {}
    for pair in pairs:
        kind, _, folder = pair.partition("=")
        folder = os.path.abspath(folder)
        if kind not in ("linux", "windows") or not os.path.exists(
                os.path.join(folder, "build.ninja")):
            print(f"protection-mutants: {pair!r} is not KIND=BUILD_DIR of a Ninja build",
                  file=sys.stderr)
            return 2
        builds[kind] = (folder, listed_tests(folder), build_outputs(folder))
    bad = 0
    for row in rows:
        for fault in row_faults(row, builds):
            print(f"{row.get('name', '?')}: {fault}")
            bad += 1
    if bad:
        print(f"protection-mutants --check: {bad} faults in {len(rows)} rows")
        return 1
    print(f"protection-mutants --check: each of {len(rows)} rows matches the code and its build")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-k", dest="only", default="")
    parser.add_argument("-x", dest="leave_out", default=None)
    parser.add_argument("--check", nargs="+", metavar="KIND=BUILD_DIR")
    parser.add_argument("work", nargs="?", default=os.path.join(ROOT, "build", "mutants"))
    options = parser.parse_args()
    with open(TABLE, "rb") as stream:
        rows = [r for r in tomllib.load(stream)["mutant"] if options.only in r.get("name", "")
                and (options.leave_out is None or options.leave_out not in r.get("name", ""))]
    if not rows:
        print("protection-mutants: no row matches", file=sys.stderr)
        return 2
    if options.check:
        return check(rows, options.check)

    start = time.monotonic()
    tree = os.path.join(os.path.abspath(options.work), "tree")
    build = os.path.join(os.path.abspath(options.work), "build")
    os.makedirs(tree, exist_ok=True)
    sync_copy(tree)
    if not os.path.exists(os.path.join(build, "build.ninja")):
        run(["cmake", "-S", tree, "-B", build, "-G", "Ninja",
             "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], cwd=ROOT, quiet=False)
    if run(["cmake", "--build", build, "-j", JOBS], cwd=ROOT, quiet=False).returncode != 0:
        print("protection-mutants: the unchanged tree does not build", file=sys.stderr)
        return 2
    builds = {"linux": build}
    if any(r.get("build") == "windows" for r in rows):
        builds["windows"] = windows_build(tree)
        if builds["windows"] is None:
            print("protection-mutants: the unchanged tree's Windows build fails",
                  file=sys.stderr)
            return 2
    # The unchanged tree must pass the tests that the rows name, or a kill
    # would mean nothing.
    for kind, directory in builds.items():
        named = sorted({t for r in rows if r.get("build", "linux") == kind
                        for t in r["tests"]})
        baseline = ctest(directory, ["-R", exact(named)]) if named else None
        if baseline is not None:
            print(f"protection-mutants: {baseline} fails on the unchanged tree",
                  file=sys.stderr)
            return 2

    bad = 0
    width = max(len(r["name"]) for r in rows)
    print(f"{'protection':<{width}}  outcome")
    for row in rows:
        row_start = time.monotonic()
        if row.get("family") == "hardening":
            count, survivors = hardening_family(build)
            outcome = (f"{count} mutants, all named by tools/check-hardening.sh"
                       if not survivors else
                       f"SURVIVED: {len(survivors)} of {count}: " + "; ".join(survivors))
            killed = not survivors
        else:
            outcome, killed = source_row(row, tree, builds[row.get("build", "linux")])
            if "survives" in row and outcome == "SURVIVED":
                outcome, killed = f"survived, as the table says: {row['survives']}", True
            elif "survives" in row and killed:
                outcome, killed = f"{outcome}, though the table says it survives", False
        bad += 0 if killed else 1
        print(f"{row['name']:<{width}}  {outcome} ({time.monotonic() - row_start:.0f} s)",
              flush=True)
    # The copy is left as the work tree is, for the next run's build.
    for directory in builds.values():
        run(["cmake", "--build", directory, "-j", JOBS], cwd=ROOT)
    minutes = (time.monotonic() - start) / 60
    print(f"{len(rows) - bad} of {len(rows)} killed in {minutes:.0f} min")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
