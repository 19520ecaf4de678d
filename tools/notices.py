#!/usr/bin/env python3
"""The third-party notices of one release artefact, from what its program links.

The input is tools/linked-inputs.sh's list of what the linker took into the
program from outside our sources. Every file in it must belong to one of the
libraries below, or the artefact would carry code that no notice names: a
new library, or a changed link, stops the release here until its notice is
written.

  notices.py write INPUTS DOC_ROOT OUT_DIR --artefact NAME --version V
             [--windows] [--cache-doc-root DIR]
      [--preset PRESET]
      writes OUT_DIR/NOTICES (NOTICES.txt, with CRLF, for Windows) and
      OUT_DIR/licenses/: the Debian copyright file of each library's
      package and the licence texts they refer to, read under DOC_ROOT (the
      build root the program was linked in)
  notices.py check-copyright INPUTS COPYRIGHT
      checks that a Debian copyright file names each library the program
      links, and no other (a package carries debian/copyright as its
      notices)
  notices.py c-library INPUTS DOC_ROOT ARCH [--without-security] [--width N]
      prints, for a static program of the Debian architecture ARCH, which C
      library it carries and from which Debian release, as the link and the
      root DOC_ROOT say (its /etc/debian_version); with --without-security,
      that the root had no security suite, which Debian no longer publishes
      for ARCH; wrapped at N columns, if given. Fails where the C library was
      linked from any package but the architecture's own libc6-dev
"""

import argparse
import fnmatch
import os
import re
import sys
import textwrap

# Each library: what names its files, and what its notice says. "files" are
# patterns of the linked file's name; "cache" the folder name of a library
# built outside dpkg from Debian's source (the Windows build's), as
# NAME-VERSION.
LIBRARIES = [
    {
        "id": "libsecp256k1",
        "name": "libsecp256k1",
        "part": "the secp256k1 elliptic-curve arithmetic that makes the keys",
        "files": ["libsecp256k1.a"],
        "cache": ("libsecp256k1", "libsecp256k1", "libsecp256k1-dev"),
        "licence": "MIT (Expat)",
        "copyright": "Copyright (c) 2013-2021 Pieter Wuille, Andrew Poelstra, Cory Fields, "
                     "Diederik Huys, Gregory Maxwell, Jonas Nick, Peter Dettman, "
                     "Russell O'Connor, Thomas Daede, Wladimir J. van der Laan",
        "texts": [],
    },
    {
        "id": "nettle",
        "name": "Nettle",
        "part": "SHA-256 and RIPEMD-160 (the addresses and the WIF checksum)",
        "files": ["libnettle.a"],
        "cache": ("nettle", "nettle", "nettle-dev"),
        "licence": "LGPL-3+ or GPL-2+, at your choice",
        "copyright": "Copyright (C) 2001-2020 Niels Möller; some parts Copyright the Free "
                     "Software Foundation and others, as its copyright file names them",
        "texts": ["LGPL-3", "GPL-3", "GPL-2"],
        "replaceable": True,
    },
    {
        "id": "libbacktrace",
        "name": "libbacktrace (part of GCC)",
        "part": "the names, files and lines of the stack traces",
        "files": ["libbacktrace.a"],
        "cache": ("libbacktrace", "gcc-12", "libgcc-12-dev"),
        "licence": "BSD-3-Clause",
        "copyright": "Copyright (C) 2012-2022 Free Software Foundation, Inc. "
                     "Written by Ian Lance Taylor, Google",
        "texts": [],
    },
    {
        "id": "gcc-runtime",
        "name": "the GCC runtime libraries (libstdc++, libgcc)",
        "part": "the C++ standard library and the compiler's support code",
        "files": ["libstdc++.a", "libsupc++.a", "libgcc.a", "libgcc_eh.a", "libssp.a",
                  "libssp_nonshared.a", "crtbegin*.o", "crtend*.o", "crtfastmath.o"],
        "licence": "GPL-3+ with the GCC Runtime Library Exception 3.1",
        "copyright": "Copyright (C) Free Software Foundation, Inc.",
        "texts": ["GPL-3"],
    },
    {
        "id": "glibc",
        "name": "the GNU C Library (glibc)",
        "part": "the C library, linked into the program, which then needs none on "
                "the system",
        "files": ["libc.a", "libm.a", "libm-*.a", "libmvec.a", "libpthread.a", "libdl.a",
                  "librt.a", "rcrt1.o", "crt1.o", "Scrt1.o", "crti.o", "crtn.o",
                  "libc_nonshared.a"],
        "licence": "LGPL-2.1+, with parts under the other licences its copyright file lists",
        "copyright": "Copyright (C) 1991-2022 Free Software Foundation, Inc., and the other "
                     "authors its copyright file names",
        "texts": ["LGPL-2.1"],
        "replaceable": True,
    },
    {
        "id": "mingw-w64",
        "name": "the MinGW-w64 runtime (with winpthreads)",
        "part": "the Windows C runtime's start-up and support code, the import "
                "libraries of Windows' own DLLs, and POSIX threads on Windows",
        "prefix": "/usr/x86_64-w64-mingw32/lib/",
        "licence": "ZPL-2.1 (winpthreads: Expat), with parts under the other permissive "
                   "licences, and parts in the public domain, that its copyright file lists",
        "copyright": "Copyright (c) 2009-2016 the mingw-w64 project, and the other authors "
                     "its copyright file names",
        "texts": [],
    },
]

# A program that loads the system's C library still carries its start files
# (and may carry libc_nonshared.a), which come under a licence of their own.
GLIBC_START_FILES = {
    "name": "the GNU C Library's start files (glibc)",
    "part": "the program's entry point and the start of its sections; the C "
            "library itself is the system's",
    "licence": "LGPL-2.1+ with the exception, in each of these files, that gives "
               "unlimited permission to link them with other programs and to "
               "distribute those programs without any restriction coming from "
               "the use of these files",
    "texts": ["LGPL-2.1"],
}
START_FILES = ["rcrt1.o", "crt1.o", "Scrt1.o", "crti.o", "crtn.o", "libc_nonshared.a"]

# Each shown once per artefact, however many libraries refer to it.
TEXT_ORDER = ["GPL-2", "GPL-3", "LGPL-2.1", "LGPL-3"]


class Linked:
    def __init__(self, path, package, source, version):
        self.path, self.package, self.source, self.version = path, package, source, version


def library_of(path):
    # A folder that is one library's alone decides first: MinGW-w64 has a
    # libpthread.a of its own (winpthreads), which is no glibc.
    for library in LIBRARIES:
        if "prefix" in library and path.startswith(library["prefix"]):
            return library
    base = os.path.basename(path)
    for library in LIBRARIES:
        if any(fnmatch.fnmatchcase(base, pattern) for pattern in library.get("files", [])):
            return library
    return None


def read_inputs(file_name):
    """The linked files, each given its library; fails on any that has none."""
    found = {}
    unnamed = []
    with open(file_name, encoding="utf-8") as inputs:
        for line in inputs:
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 4:
                sys.exit(f"notices.py: {file_name}: not a line of linked-inputs.sh: {line!r}")
            linked = Linked(*fields)
            library = library_of(linked.path)
            if library is None:
                unnamed.append(linked.path)
                continue
            if linked.package == "-":
                # Built outside dpkg, from Debian's source: the version is
                # in the name of the folder it was installed into.
                if "cache" not in library:
                    unnamed.append(linked.path)
                    continue
                folder, source, package = library["cache"]
                match = re.search(r"/" + re.escape(folder) + r"-([^/]+)/", linked.path)
                if not match:
                    unnamed.append(linked.path)
                    continue
                linked.package, linked.source, linked.version = package, source, match.group(1)
                linked.outside_dpkg = True
            found.setdefault(library["id"], (library, []))[1].append(linked)
    if unnamed:
        sys.exit("notices.py: the program links files that no notice names:\n  "
                 + "\n  ".join(unnamed))
    if "glibc" in found:
        library, linked_files = found["glibc"]
        if all(os.path.basename(linked.path) in START_FILES for linked in linked_files):
            found["glibc"] = (dict(library, **GLIBC_START_FILES), linked_files)
            found["glibc"][0].pop("replaceable", None)
    # In the order of the table, which is the order of the notices.
    return [found[library["id"]] for library in LIBRARIES if library["id"] in found]


def sources_of(linked_files):
    return sorted({(linked.source, linked.version) for linked in linked_files})


def write(args):
    libraries = read_inputs(args.inputs)
    suffix = ".txt" if args.windows else ""
    licenses = os.path.join(args.out, "licenses")
    os.makedirs(licenses, exist_ok=True)
    lines = [
        f"corvane-keygen {args.version}, {args.artefact}: third-party notices",
        "",
        "corvane-keygen is our own code, under the MIT licence (LICENSE" + suffix + "),",
        "linked with the code of the libraries below and of no other: the list",
        "is made from the linker's own record of what it took into the program.",
        "Each entry names the library's licence, its copyright, and the Debian",
        "source package, and version, it was built from. The full copyright",
        "files, and the licence texts they refer to, are in licenses/.",
        "",
    ]
    copied = {}
    texts = set()
    for library, linked_files in libraries:
        lines.append(library["name"])
        lines += wrap(f"What: {library['part']}")
        names = sorted({os.path.basename(linked.path) for linked in linked_files})
        lines += wrap(f"Linked: {', '.join(names)}")
        lines += wrap(f"Licence: {library['licence']}")
        lines += wrap(library["copyright"])
        for source, version in sources_of(linked_files):
            lines.append(f"  Source: Debian source package {source}, version {version}")
        for linked in linked_files:
            if linked.source in copied:
                continue
            # Files built outside dpkg come from the same source version as
            # the -dev package that DOC_ROOT's machine has installed.
            root = args.cache_doc_root if getattr(linked, "outside_dpkg", False) else args.doc_root
            source_file = os.path.join(root, "usr/share/doc", linked.package, "copyright")
            target = f"{linked.source}.copyright{suffix}"
            copy_text(source_file, os.path.join(licenses, target), args.windows)
            copied[linked.source] = target
        for source, _ in sources_of(linked_files):
            lines.append(f"  Copyright file: licenses/{copied[source]}")
        texts.update(library["texts"])
        lines.append("")
    present = [text for text in TEXT_ORDER if text in texts]
    for text in present:
        copy_text(os.path.join(args.doc_root, "usr/share/common-licenses", text),
                  os.path.join(licenses, text + suffix), args.windows)
    if present:
        lines += textwrap.wrap(
            "The copyright files name the licence texts as Debian systems keep them "
            "(/usr/share/common-licenses/NAME); here they are licenses/"
            + ", licenses/".join(name + suffix for name in present) + ".", width=76)
        lines.append("")
    lines += [
        "Where the corresponding sources are",
        "",
        f"- Ours: corvane-keygen-{args.version}-source.tar.gz in the same release,",
        "  the files of the commit it was built from, exactly.",
        "- Each library's: Debian's source package of the version named above,",
        "  from any Debian mirror (apt-get source PACKAGE=VERSION) or, kept for",
        "  good, from https://snapshot.debian.org/package/PACKAGE/VERSION/",
    ]
    if not args.windows:
        lines += [
            f"  The release's {args.artefact.removesuffix('.tar.gz')}.buildinfo names",
            "  the version of every package the program was built with.",
        ]
    replaceable = [library["name"] for library, _ in libraries if library.get("replaceable")]
    if replaceable:
        lines += [
            "",
            "Using a changed library",
            "",
        ]
        if len(replaceable) == 1:
            told = f"The licence of {replaceable[0]} lets you run the program with a changed copy of it."
        else:
            told = ("The licences of " + " and of ".join(replaceable)
                    + " let you run the program with a changed copy of them.")
        lines += textwrap.wrap(told + " Unpack the source archive, install the changed library"
                               " in place of Debian's, and build again:", width=76)
        if args.windows:
            lines += [
                "  bash tools/windows-test.sh --libraries",
                "  OLMET_WINDOWS_DEPS=<its last line> cmake --preset windows-release",
                "  cmake --build --preset windows-release",
                "The first builds the libraries from Debian's sources, each into a folder",
                "of /var/cache/olmet-windows that its last line names: the changed one",
                "goes there.",
            ]
        else:
            lines.append(f"  cmake --preset {args.preset} && cmake --build --preset {args.preset}")
            lines += textwrap.wrap(
                f"in a Debian {debian_release(args.doc_root).split('.')[0]} system with the "
                f"package versions of the .buildinfo (the root {args.root} of "
                "tools/build-root.sh is one); unchanged, that gives this very program, "
                "byte for byte.", width=76)
        lines += ["docs/releases.md, in the source archive, says how a release is built."]
    lines.append("")
    notices = "\n".join(lines)
    if args.windows:
        notices = notices.replace("\n", "\r\n")
    with open(os.path.join(args.out, "NOTICES" + suffix), "w", encoding="utf-8",
              newline="") as out:
        out.write(notices)


def wrap(text):
    return textwrap.wrap(text, width=76, initial_indent="  ", subsequent_indent="    ")


def copy_text(source, target, crlf):
    try:
        with open(source, encoding="utf-8") as text:
            content = text.read()
    except OSError as error:
        sys.exit(f"notices.py: {source}: {error.strerror}")
    if crlf:
        content = content.replace("\r\n", "\n").replace("\n", "\r\n")
    with open(target, "w", encoding="utf-8", newline="") as out:
        out.write(content)


def debian_release(doc_root):
    """The Debian release of a root, as its base-files says it: 12.15, 13.8."""
    name = os.path.join(doc_root, "etc/debian_version")
    try:
        with open(name, encoding="utf-8") as version:
            release = version.read().strip()
    except OSError as error:
        sys.exit(f"notices.py: {name}: {error.strerror}")
    if not re.fullmatch(r"[0-9]+(\.[0-9]+)*", release):
        sys.exit(f"notices.py: {name}: '{release}' is no release number")
    return release


def c_library(args):
    """Which C library a static program carries, and from where."""
    glibc = [files for library, files in read_inputs(args.inputs) if library["id"] == "glibc"]
    if not glibc:
        sys.exit("notices.py: the program links no C library")
    packages = sorted({(linked.package, linked.version) for linked in glibc[0]})
    # A cross compiler finds its own package's copy of the C library first
    # (libc6-dev-ARCH-cross), made from the glibc of its day and never
    # updated since: a program that carried it would lack the fixes that the
    # architecture's own libc6-dev has had.
    if len(packages) != 1 or packages[0][0] != "libc6-dev":
        sys.exit("notices.py: the C library was linked from "
                 + ", ".join(f"{package} {version}" for package, version in packages)
                 + f", not from the architecture's own libc6-dev alone: install "
                 f"libc6-dev:{args.arch} where the program is linked")
    version = packages[0][1]
    upstream = version.split("-")[0]
    release = debian_release(args.doc_root)
    major = release.split(".")[0]
    text = f"glibc {upstream}, as Debian {major} packages it for {args.arch}: libc6-dev {version}"
    if args.without_security:
        text += (f", from Debian {release}, the newest point release when it was built."
                 f" Debian {major} publishes no more security updates for {args.arch}, so"
                 " this C library will get no more fixes.")
    else:
        text += f", from Debian {release} and its security updates at the time of the build."
    print("\n".join(textwrap.wrap(text, width=args.width)) if args.width else text)
    return 0


def check_copyright(args):
    """A Debian copyright file names the libraries linked, and no other."""
    libraries = read_inputs(args.inputs)
    with open(args.copyright, encoding="utf-8") as copyright_file:
        text = copyright_file.read()
    # Each library carried is one entry of the first Comment's list:
    # "  NAME (Debian source package SOURCE): LICENCE".
    named = set(re.findall(r"^  (\S[^\n]*?) \(Debian source package [^)]*\):", text, re.M))
    linked = {library["name"] for library, _ in libraries}
    problems = [f"links {name}, which {args.copyright} does not name"
                for name in sorted(linked - named)]
    problems += [f"{args.copyright} names {name}, which the program does not link"
                 for name in sorted(named - linked)]
    for problem in problems:
        print(f"notices.py: the program {problem}" if problem.startswith("links")
              else f"notices.py: {problem}", file=sys.stderr)
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    writer = commands.add_parser("write")
    writer.add_argument("inputs")
    writer.add_argument("doc_root")
    writer.add_argument("out")
    writer.add_argument("--artefact", required=True)
    writer.add_argument("--version", required=True)
    writer.add_argument("--windows", action="store_true")
    writer.add_argument("--preset", default="static",
                        help="the build preset of the program (a Linux archive's)")
    writer.add_argument("--root", default="static",
                        help="the root of tools/build-root.sh it was linked in")
    writer.add_argument("--cache-doc-root", default="/")
    library = commands.add_parser("c-library")
    library.add_argument("inputs")
    library.add_argument("doc_root")
    library.add_argument("arch")
    library.add_argument("--without-security", action="store_true")
    library.add_argument("--width", type=int, default=0)
    checker = commands.add_parser("check-copyright")
    checker.add_argument("inputs")
    checker.add_argument("copyright")
    args = parser.parse_args()
    if args.command == "write":
        write(args)
        return 0
    if args.command == "c-library":
        return c_library(args)
    return check_copyright(args)


if __name__ == "__main__":
    sys.exit(main())
