#!/usr/bin/env python3
"""Every package is named once, in tools/packages.txt, and what names
packages elsewhere agrees with it.

A package left out of a set, or a set or option spelt wrong, drops packages
without a word: a root is made without them, or install-deps.sh skips them,
and the build fails later on another machine, or passes only on this one
because it had them already. Debian requires debian/control to keep its own
Build-Depends. This checks:
  - no package has two rows;
  - every row has its four columns, a machine column that install-deps.sh
    takes (always, -, or one of its options), and sets that a root of
    tools/build-root.sh's table (or build-root.sh itself) holds; every set
    a root names has packages;
  - every Build-Depends of debian/control is in the table: a package the
    build needs in the set build, one marked <!nocheck> in the set tests
    (debhelper-compat stands for debhelper, of the set deb); and every
    package of the set tests is a Build-Depends marked <!nocheck>;
  - what a cross root takes in the machine's architecture is a package of
    its target that the root holds.

Usage: packages_test.py SOURCE_ROOT
"""

import pathlib
import re
import sys


def table_rows(path):
    rows = {}
    faults = []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        words = line.split()
        if len(words) != 4:
            faults.append(f"{path.name}:{number}: {len(words)} columns, not 4")
            continue
        package, machine, roots, arch = words
        if package in rows:
            faults.append(f"{path.name}:{number}: {package} has a row already")
        if arch not in ("build", "target"):
            faults.append(f"{path.name}:{number}: arch {arch}, not build or target")
        sets = set() if roots == "-" else set(roots.split(","))
        rows[package] = (machine, sets, arch)
    return rows, faults


def install_options(script):
    """The options of install-deps.sh's case, without their dashes."""
    text = script.read_text(encoding="utf-8")
    match = re.search(r"^\s*(--[a-z-]+(?:\s*\|\s*--[a-z-]+)*)\)", text, re.MULTILINE)
    if not match:
        sys.exit(f"{script}: no case of options")
    return {option.strip()[2:] for option in match.group(1).split("|")}


def root_sets(script):
    """The sets that the rows of build-root.sh's table name, and those that
    it takes itself for every root of a kind (the emulator a foreign root is
    made with), under the name "*"; and the (root, package) pairs of the
    packages a cross root takes in the machine's architecture."""
    text = script.read_text(encoding="utf-8")
    table = re.search(r"^build_root_table='\n(.*?)^'", text, re.MULTILINE | re.DOTALL)
    if not table:
        sys.exit(f"{script}: no table of roots")
    sets, machines = {}, []
    for line in table.group(1).splitlines()[1:]:
        columns = [column.strip() for column in line.split("|")]
        if len(columns) != 9:
            sys.exit(f"{script}: a row of {len(columns)} columns: {line}")
        # The set of the variant's name is held by every root of the variant.
        sets[columns[0]] = {columns[2]} | (set() if columns[4] == "-"
                                           else set(columns[4].split(",")))
        for package in ([] if columns[5] == "-" else columns[5].split(",")):
            machines.append((columns[0], package))
    sets["*"] = set(re.findall(r"_build_root_set ([a-z-]+)", text))
    return sets, machines


def build_depends(control):
    """Build-Depends of the source paragraph: {name: marked <!nocheck>}."""
    paragraph = control.read_text(encoding="utf-8").split("\n\n")[0]
    field = re.search(r"^Build-Depends:(.*?)(?=^\S)", paragraph + "\nEnd:",
                      re.MULTILINE | re.DOTALL)
    if not field:
        sys.exit(f"{control}: no Build-Depends")
    depends = {}
    for entry in field.group(1).split(","):
        entry = entry.strip()
        if entry:
            name = re.match(r"[a-z0-9][a-z0-9+.-]*", entry).group(0)
            depends[name] = "<!nocheck>" in entry
    return depends


def main():
    root = pathlib.Path(sys.argv[1])
    rows, faults = table_rows(root / "tools/packages.txt")
    options = install_options(root / "tools/install-deps.sh") | {"always", "-"}
    roots, machines = root_sets(root / "tools/build-root.sh")
    held = set().union(*roots.values())
    for package, (machine, sets, _) in rows.items():
        for option in machine.split(","):
            if option not in options:
                faults.append(f"{package}: install-deps.sh has no option {option}")
        for name in sets - held:
            faults.append(f"{package}: no root holds the set {name}")
    for name, sets in roots.items():
        for empty in sorted(s for s in sets if not any(s in r[1] for r in rows.values())):
            faults.append(f"the root {name}: no package is in the set {empty}")

    # A package taken in the machine's architecture instead of the target's
    # must be one the root holds, and one it would take as the target's.
    for name, package in machines:
        if package not in rows:
            faults.append(f"the root {name}: {package} is not in tools/packages.txt")
        elif not rows[package][1] & roots[name] or rows[package][2] != "target":
            faults.append(f"the root {name}: {package} is none of its target's packages")

    depends = build_depends(root / "debian/control")
    for name, nocheck in depends.items():
        package = "debhelper" if name == "debhelper-compat" else name
        wanted = "deb" if name == "debhelper-compat" else "tests" if nocheck else "build"
        if package not in rows:
            faults.append(f"Build-Depends {name}: not in tools/packages.txt")
        elif wanted not in rows[package][1]:
            faults.append(f"Build-Depends {name}: not in the set {wanted}")
    for package, (_, sets, _) in rows.items():
        if "tests" in sets and not depends.get(package, False):
            faults.append(f"{package} (set tests): not a Build-Depends marked <!nocheck>")

    for fault in faults:
        print(fault)
    print(f"{len(rows)} packages, {len(roots) - 1} roots, {len(depends)} Build-Depends: "
          f"{len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
