#!/usr/bin/env python3
"""The ctest labels have one list, in testing/test_labels.h, and a label that
a preset, a script or the documentation names selects tests.

A label spelt wrong in a script, or one whose tests moved, selects nothing:
`ctest -L` with it runs no test of that kind, and `ctest -LE` with it leaves
out nothing, both without a word. This checks, in the build it belongs to:
  - every label named by CMakePresets.json, a script or a document is in the
    list;
  - every label a test of this build carries is in the list;
  - with --every-label-carried (the default build, which has every kind of
    test), every label in the list is carried by a test of this build.

Usage: labels_test.py SOURCE_ROOT CTEST BUILD_DIR [--every-label-carried]
"""

import json
import pathlib
import re
import subprocess
import sys

LABEL = re.compile(r"[a-z][a-z0-9]*(?:-[a-z0-9]+)*")
# A ctest label option and its value, quoted or not.
OPTION = re.compile(r"(?:^|\s)(?:-LE?|--label-regex|--label-exclude)(?:\s+|=)"
                    r"(?:'([^']*)'|\"([^\"]*)\"|([^\s`'\")]+))")


def listed_labels(header):
    """The labels of the list in the header's comment: "//   name   why"."""
    text = header.read_text(encoding="utf-8")
    block = re.search(r"The labels in use:\n((?://[^\n]*\n)+)", text,
                      re.MULTILINE)
    if not block:
        sys.exit(f"{header}: no list of labels")
    return {m.group(1) for m in re.finditer(r"^//   ([a-z][a-z0-9-]*)\s",
                                            block.group(1), re.MULTILINE)}


def labels_of_regex(value):
    """The label names of a value such as ^(a|b)$ or plain a."""
    return set(LABEL.findall(value.replace("$", " ").replace("^", " ")))


def preset_labels(presets):
    named = {}
    for preset in json.loads(presets.read_text(encoding="utf-8"))["testPresets"]:
        for kind in ("include", "exclude"):
            value = preset.get("filter", {}).get(kind, {}).get("label")
            if value:
                for label in labels_of_regex(value):
                    named.setdefault(label, set()).add(
                        f"{presets.name}: preset {preset['name']}")
    return named


def text_labels(path, root):
    """The labels that a ctest command line in PATH names."""
    named = {}
    for number, line in enumerate(
            path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
        if "ctest" not in line:
            continue
        for match in OPTION.finditer(line):
            value = next(group for group in match.groups() if group is not None)
            for label in labels_of_regex(value):
                named.setdefault(label, set()).add(
                    f"{path.relative_to(root)}:{number}")
    return named


def carried_labels(ctest, build_dir):
    listing = subprocess.run(
        [ctest, "--test-dir", str(build_dir), "--show-only=json-v1"],
        check=True, capture_output=True, text=True).stdout
    carried = {}
    for test in json.loads(listing)["tests"]:
        for prop in test.get("properties", []):
            if prop["name"] == "LABELS":
                for label in prop["value"]:
                    carried.setdefault(label, []).append(test["name"])
    return carried


def main():
    args = sys.argv[1:]
    every = "--every-label-carried" in args
    args = [a for a in args if a != "--every-label-carried"]
    if len(args) != 3:
        sys.exit(__doc__)
    root, ctest, build_dir = pathlib.Path(args[0]), args[1], pathlib.Path(args[2])

    listed = listed_labels(root / "olmet-utils/src/testing/test_labels.h")
    named = preset_labels(root / "CMakePresets.json")
    texts = [root / "README.md", *sorted((root / "docs").rglob("*.md")),
             *sorted((root / "tools").rglob("*.sh")),
             *sorted((root / "olmet-utils").rglob("*.sh")),
             *sorted((root / ".ci").glob("*"))]
    for path in texts:
        if path.is_file():
            for label, places in text_labels(path, root).items():
                named.setdefault(label, set()).update(places)
    carried = carried_labels(ctest, build_dir)

    faults = []
    for label in sorted(set(named) - listed):
        faults.append(f"label {label}, named at {', '.join(sorted(named[label]))},"
                      " is not in the list of test_labels.h")
    for label in sorted(set(carried) - listed):
        faults.append(f"label {label}, carried by {carried[label][0]} and"
                      f" {len(carried[label]) - 1} more, is not in the list of"
                      " test_labels.h")
    if every:
        for label in sorted(listed - set(carried)):
            where = ", ".join(sorted(named.get(label, {"nowhere else"})))
            faults.append(f"label {label} (named at {where}) selects no test"
                          " of this build")
    for fault in faults:
        print(fault)
    print(f"{len(listed)} labels listed, {len(named)} named, {len(carried)}"
          f" carried; {len(faults)} fault(s)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
