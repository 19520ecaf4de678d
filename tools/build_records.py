#!/usr/bin/python3
"""Reads what the build and ctest write, as the formats they are.

The shell scripts under tools/ call this for every structured file they
judge, rather than cutting text out of it: a pattern that stops at the first
escaped quote once made a check see half of what it claimed to see. Each
reader also refuses to answer when it saw less than the file holds.

  build_records.py hardening COMPILE_COMMANDS FLAG...
      Every compile command of our sources (files under olmet-utils/src,
      tests or fuzz) must hold each FLAG as an argument of its own. Names each
      unit and the flags it lacks; prints how many units were checked.
  build_records.py object COMPILE_COMMANDS SOURCE_SUFFIX
      The absolute path of the object file compiled from the one source whose
      path ends with SOURCE_SUFFIX.
  build_records.py junit-counts JUNIT_FILE
      "PASSED FAILED SKIPPED" from ctest's JUnit file.
  build_records.py junit-total FOLDER
      The same, summed over every *.xml file under FOLDER (a run's results).
  build_records.py junit-record JUNIT_FILE NAME pass|fail [MESSAGE]
      Writes the result of one check that is no ctest test (a script's own,
      or a ctest run that gave no results) as a JUnit file of one case, so
      that a run's every result is read the same way.
  build_records.py junit-ran JUNIT_FILE < ctest --show-only=json-v1
      Every test of the listing ran in the run of JUNIT_FILE, none skipped
      nor left out: names each that did not; prints how many ran.
  build_records.py test-programs BUILD_DIR < ctest --show-only=json-v1
      Each program under BUILD_DIR that a test runs, once, in ctest's order:
      "gtest<TAB>PROGRAM" for a GoogleTest program (its cases are ctest's
      tests), "run<TAB>PROGRAM<TAB>ARGUMENT..." for any other test.

Standard library only: it runs in build roots that have Debian's python3 and
nothing else.
"""

import json
import os
import re
import shlex
import sys
import xml.etree.ElementTree as ElementTree

# Path components under which our own sources lie, wherever the tree is (a
# package build copies it, the arm64 root binds it).
OUR_SOURCE_DIRS = ("olmet-utils/src/", "olmet-utils/tests/", "olmet-utils/fuzz/")


class Refusal(Exception):
    """A file that cannot be judged whole: the check must not pass."""


def _fail(program, message):
    print(f"{program}: {message}", file=sys.stderr)


# ------------------------------------------------------------ compile commands


class CompileCommand:
    """One entry of compile_commands.json, its command split as a shell would."""

    def __init__(self, entry, index):
        try:
            self.directory = entry["directory"]
            file = entry["file"]
        except (KeyError, TypeError) as missing:
            raise Refusal(f"entry {index} has no {missing}") from None
        self.file = os.path.normpath(os.path.join(self.directory, file))
        if "arguments" in entry:
            self.arguments = list(entry["arguments"])
        elif "command" in entry:
            try:
                self.arguments = shlex.split(entry["command"])
            except ValueError as error:
                raise Refusal(f"entry {index} ({self.file}): {error}") from None
        else:
            raise Refusal(f"entry {index} ({self.file}) has no command")
        # The command must compile the entry's own file: one cut short would
        # lack it, and its flags could not be trusted to be all there are.
        named = {os.path.normpath(os.path.join(self.directory, a))
                 for a in self.arguments}
        if self.file not in named:
            raise Refusal(f"entry {index}: the command does not name {self.file}")

    def is_ours(self):
        path = self.file.replace(os.sep, "/")
        return any(f"/{d}" in path for d in OUR_SOURCE_DIRS)

    def output(self):
        """The object file, absolute; None when the command names none."""
        for i, argument in enumerate(self.arguments):
            if argument == "-o" and i + 1 < len(self.arguments):
                return os.path.normpath(
                    os.path.join(self.directory, self.arguments[i + 1]))
            if argument.startswith("-o") and len(argument) > 2:
                return os.path.normpath(os.path.join(self.directory, argument[2:]))
        return None


def read_compile_commands(path):
    with open(path, encoding="utf-8") as stream:
        text = stream.read()
    try:
        entries = json.loads(text)
    except json.JSONDecodeError as error:
        raise Refusal(f"{path} is not JSON: {error}") from None
    if not isinstance(entries, list):
        raise Refusal(f"{path} holds no list of compile commands")
    # Every "file" key in the text is an entry: a parser that read fewer
    # would have skipped some.
    keys = len(re.findall(r'"file"\s*:', text))
    if keys != len(entries):
        raise Refusal(f"{path}: read {len(entries)} entries of {keys}")
    return [CompileCommand(entry, i) for i, entry in enumerate(entries)]


# Each flag the check asks for, and the arguments that set what it sets:
# the last of them is the one the compiler obeys, so a flag that a later
# argument undoes is as good as missing.
FLAG_FAMILIES = {
    "-fstack-protector-strong": r"-f(no-)?stack-protector.*",
    "-fstack-clash-protection": r"-f(no-)?stack-clash-protection",
    "-fcf-protection": r"-fcf-protection(=.*)?",
    "-mbranch-protection=standard": r"-mbranch-protection=.*",
    "-Werror=format-security": r"-W(no-)?(error=)?format(-security)?",
    "-D_FORTIFY_SOURCE=2": r"(-Wp,)?-[DU]_FORTIFY_SOURCE(=.*)?",
}
SAME_AS = {"-fcf-protection=full": "-fcf-protection",
           "-Wp,-D_FORTIFY_SOURCE=2": "-D_FORTIFY_SOURCE=2"}


def effective(arguments, flag):
    """The argument that decides what FLAG sets; None when none does."""
    family = re.compile(FLAG_FAMILIES.get(flag, re.escape(flag)))
    last = None
    for argument in arguments:
        if family.fullmatch(argument):
            last = SAME_AS.get(argument, argument)
    # -Wformat and -Werror=format-security together are the pair Debian
    # gives; a -Wformat after the -Werror= does not undo it.
    if flag == "-Werror=format-security" and last in ("-Wformat", "-Wformat-security"):
        errors = [a for a in arguments if a in (flag, "-Wno-error=format-security")]
        last = errors[-1] if errors else last
    return last


def check_hardening(path, flags):
    commands = [c for c in read_compile_commands(path) if c.is_ours()]
    if not commands:
        raise Refusal(f"no compile command of our sources in {path}")
    problems = 0
    for command in commands:
        for flag in flags:
            last = effective(command.arguments, flag)
            if last == flag:
                continue
            problems += 1
            undone = "" if last is None else f" (the last word on it is {last})"
            _fail("check-hardening", f"{command.file}: compiled without {flag}{undone}")
    print(len(commands))
    return 1 if problems else 0


def object_of(path, suffix):
    matches = [c for c in read_compile_commands(path) if c.file.endswith(suffix)]
    if len(matches) != 1:
        raise Refusal(f"{len(matches)} compile commands of *{suffix} in {path}")
    output = matches[0].output()
    if output is None:
        raise Refusal(f"the command for {matches[0].file} names no object")
    print(output)
    return 0


# ----------------------------------------------------------------------- ctest


def junit_counts(path):
    print(*_junit_counts(path))
    return 0


def junit_total(folder):
    if not os.path.isdir(folder):
        raise Refusal(f"{folder} is no folder of results")
    total = [0, 0, 0]
    for parent, _, names in sorted(os.walk(folder)):
        for name in sorted(names):
            if name.endswith(".xml"):
                counts = _junit_counts(os.path.join(parent, name))
                total = [a + b for a, b in zip(total, counts)]
    print(*total)
    return 0


def junit_record(path, name, outcome, message):
    if outcome not in ("pass", "fail"):
        raise Refusal(f"outcome {outcome!r} is neither pass nor fail")
    suite = ElementTree.Element("testsuite", name=name, tests="1",
                                failures="1" if outcome == "fail" else "0")
    case = ElementTree.SubElement(suite, "testcase", name=name, classname=name,
                                  status="run" if outcome == "pass" else "fail")
    if outcome == "fail":
        ElementTree.SubElement(case, "failure", message=message)
    ElementTree.ElementTree(suite).write(path, encoding="utf-8", xml_declaration=True)
    return 0


def _junit_counts(path):
    """Passed, failed, skipped. A test ctest could not start (its program
    missing, a fixture failed) is "notrun" beside the ones that asked to be
    skipped; ctest counts it as failed, and so does this."""
    try:
        root = ElementTree.parse(path).getroot()
    except (ElementTree.ParseError, OSError) as error:
        raise Refusal(f"{path}: {error}") from None
    suites = [root] if root.tag == "testsuite" else root.findall("testsuite")
    if not suites:
        raise Refusal(f"{path} holds no test suite")
    passed = failed = skipped = 0
    for suite in suites:
        cases = suite.findall("testcase")
        declared = suite.get("tests")
        if declared is None or int(declared) != len(cases):
            raise Refusal(f"{path}: {len(cases)} test cases of {declared}")
        for case in cases:
            status = case.get("status")
            if status == "run":
                passed += 1
            elif status == "notrun":
                reason = case.find("skipped")
                message = "" if reason is None else reason.get("message", "")
                if re.match(r"SKIP_(RETURN_CODE|REGULAR_EXPRESSION)", message):
                    skipped += 1
                else:
                    failed += 1
            elif status != "disabled":
                if status != "fail":
                    _fail("junit-counts", f"unknown status {status!r}")
                failed += 1
    return passed, failed, skipped


def junit_ran(path, stream):
    try:
        listing = json.load(stream)
    except json.JSONDecodeError as error:
        raise Refusal(f"the ctest listing is not JSON: {error}") from None
    names = [test.get("name") for test in listing.get("tests") or []]
    if not names:
        raise Refusal("the ctest listing holds no test")
    try:
        root = ElementTree.parse(path).getroot()
    except (ElementTree.ParseError, OSError) as error:
        raise Refusal(f"{path}: {error}") from None
    suites = [root] if root.tag == "testsuite" else root.findall("testsuite")
    status = {case.get("name"): case.get("status")
              for suite in suites for case in suite.findall("testcase")}
    missing = [name for name in names if status.get(name) != "run"]
    for name in missing:
        print(f"{name}: {status.get(name) or 'not in the run'}", file=sys.stderr)
    if missing:
        raise Refusal(f"{len(missing)} of the {len(names)} listed tests did not run")
    print(f"{len(names)} listed tests ran")
    return 0


def test_programs(build_dir, stream):
    try:
        listing = json.load(stream)
    except json.JSONDecodeError as error:
        raise Refusal(f"the ctest listing is not JSON: {error}") from None
    tests = listing.get("tests")
    if not isinstance(tests, list) or not tests:
        raise Refusal("the ctest listing holds no test")
    build = os.path.realpath(build_dir) + os.sep
    programs = []
    for test in tests:
        name = test.get("name", "?")
        command = test.get("command")
        # A test without a command is one ctest knows but cannot run: a
        # GoogleTest target that was never built lists itself so.
        if not command or name.endswith("_NOT_BUILT"):
            raise Refusal(f"test {name} has no program; build {build_dir} first")
        program = os.path.realpath(command[0])
        # Tests that are scripts (their first word outside the build) run
        # programs of their own.
        if not program.startswith(build):
            continue
        if any(a.startswith("--gtest_filter=") for a in command[1:]):
            line = "gtest\t" + program
        else:
            line = "\t".join(["run", program] + command[1:])
        if line not in programs:
            programs.append(line)
    for line in programs:
        print(line)
    return 0


def main(argv):
    usage = __doc__.split("\n\n")[1]
    try:
        if len(argv) >= 3 and argv[1] == "hardening":
            return check_hardening(argv[2], argv[3:])
        if len(argv) == 4 and argv[1] == "object":
            return object_of(argv[2], argv[3])
        if len(argv) == 3 and argv[1] == "junit-counts":
            return junit_counts(argv[2])
        if len(argv) == 3 and argv[1] == "junit-total":
            return junit_total(argv[2])
        if len(argv) in (5, 6) and argv[1] == "junit-record":
            return junit_record(argv[2], argv[3], argv[4], (argv[5:] or [""])[0])
        if len(argv) == 3 and argv[1] == "junit-ran":
            return junit_ran(argv[2], sys.stdin)
        if len(argv) == 3 and argv[1] == "test-programs":
            return test_programs(argv[2], sys.stdin)
    except Refusal as refusal:
        _fail(os.path.basename(argv[0]), str(refusal))
        return 1
    print(usage, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
