#!/usr/bin/env python3
"""tools/notices.py on made-up link records: each library linked gets its
notice and its copyright file, nothing unlinked is named, a file that no
notice covers stops the release, debian/copyright is held to the
package's link both ways, and a static program's C library is named with
its Debian release, or refused when it is a cross toolchain's copy.

Usage: notices_test.py SOURCE_ROOT
"""

import os
import subprocess
import sys
import tempfile

root = sys.argv[1]
notices = os.path.join(root, "tools", "notices.py")
copyright_file = os.path.join(root, "debian", "copyright")

GCC = "/usr/lib/gcc/x86_64-linux-gnu/12"
LIB = "/usr/lib/x86_64-linux-gnu"
OURS = [
    (f"{LIB}/libsecp256k1.a", "libsecp256k1-dev", "libsecp256k1", "0.2.0-2"),
    (f"{LIB}/libnettle.a", "nettle-dev", "nettle", "3.8.1-2"),
    (f"{GCC}/libbacktrace.a", "libgcc-12-dev", "gcc-12", "12.2.0-14"),
    (f"{GCC}/libstdc++.a", "libstdc++-12-dev", "gcc-12", "12.2.0-14"),
    (f"{GCC}/libgcc.a", "libgcc-12-dev", "gcc-12", "12.2.0-14"),
    (f"{GCC}/crtbeginS.o", "libgcc-12-dev", "gcc-12", "12.2.0-14"),
]
START = [(f"{LIB}/{name}", "libc6-dev", "glibc", "2.36-9") for name in ("Scrt1.o", "crti.o")]
STATIC = OURS + [(f"{LIB}/{name}", "libc6-dev", "glibc", "2.36-9")
                 for name in ("rcrt1.o", "crti.o", "libc.a")]
# Cross-built in a root of amd64 and armhf: the compiler's runtime from its
# own packages, the C library from the architecture's libc6-dev.
CROSS_GCC = "/usr/lib/gcc-cross/arm-linux-gnueabihf/12"
ARMHF = "/usr/lib/arm-linux-gnueabihf"
ARMHF_LIBC = [(f"{ARMHF}/{name}", "libc6-dev", "glibc", "2.36-9+deb12u15")
              for name in ("crt1.o", "crti.o", "crtn.o", "libc.a")]
CROSS = [
    (f"{ARMHF}/libsecp256k1.a", "libsecp256k1-dev", "libsecp256k1", "0.2.0-2"),
    (f"{ARMHF}/libnettle.a", "nettle-dev", "nettle", "3.8.1-2"),
    (f"{CROSS_GCC}/libbacktrace.a", "libgcc-12-dev-armhf-cross", "gcc-12-cross", "15"),
    (f"{CROSS_GCC}/libstdc++.a", "libstdc++-12-dev-armhf-cross", "gcc-12-cross", "15"),
    (f"{CROSS_GCC}/crtbeginT.o", "libgcc-12-dev-armhf-cross", "gcc-12-cross", "15"),
] + ARMHF_LIBC
# The cross toolchain's own copy of the C library, from the glibc of its day.
CROSS_COPY = "/usr/arm-linux-gnueabihf/lib"
CROSS_LIBC = [(f"{CROSS_COPY}/{name}", "libc6-dev-armhf-cross", "cross-toolchain-base", "66")
              for name in ("crt1.o", "crti.o", "crtn.o", "libc.a")]
CACHE = "/var/cache/olmet-windows"
MINGW = "/usr/x86_64-w64-mingw32/lib"
WINDOWS = [
    (f"{CACHE}/libsecp256k1-0.2.0-2/lib/libsecp256k1.a", "-", "-", "-"),
    (f"{CACHE}/nettle-3.8.1-2/lib/libnettle.a", "-", "-", "-"),
    (f"{CACHE}/libbacktrace-12.2.0-14/lib/libbacktrace.a", "-", "-", "-"),
    ("/usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++.a",
     "g++-mingw-w64-x86-64-posix", "gcc-mingw-w64", "25.2"),
    (f"{MINGW}/crt2.o", "mingw-w64-x86-64-dev", "mingw-w64", "10.0.0-3"),
    (f"{MINGW}/libwinpthread.a", "mingw-w64-x86-64-dev", "mingw-w64", "10.0.0-3"),
    # winpthreads under the name of glibc's archive
    (f"{MINGW}/libpthread.a", "mingw-w64-x86-64-dev", "mingw-w64", "10.0.0-3"),
]

failures = 0


def fail(message):
    global failures
    failures += 1
    print(f"FAIL: {message}")


def doc_root(base, packages, release="12.15"):
    """A root of a Debian release that holds a copyright file, saying whose
    it is, for each package; a cross toolchain's packages share one folder
    by a relative link, as Debian's do."""
    for package in packages:
        folder = os.path.join(base, "usr/share/doc", package)
        if package.endswith("-cross"):
            shared = os.path.join(base, "usr/share/doc", "gcc-12-cross-base")
            os.makedirs(shared, exist_ok=True)
            os.symlink("gcc-12-cross-base", folder)
            package, folder = "gcc-12-cross-base", shared
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "copyright"), "w", encoding="utf-8") as out:
            out.write(f"copyright of {package}\nsecond line\n")
    os.makedirs(os.path.join(base, "etc"), exist_ok=True)
    with open(os.path.join(base, "etc/debian_version"), "w", encoding="utf-8") as out:
        out.write(release + "\n")
    licences = os.path.join(base, "usr/share/common-licenses")
    os.makedirs(licences, exist_ok=True)
    for text in ("GPL-2", "GPL-3", "LGPL-2.1", "LGPL-3", "Apache-2.0"):
        with open(os.path.join(licences, text), "w", encoding="utf-8") as out:
            out.write(f"text of {text}\n")
    return base


def run(*args):
    return subprocess.run([sys.executable, notices, *args], capture_output=True, text=True)


def inputs_file(work, name, rows):
    path = os.path.join(work, name)
    with open(path, "w", encoding="utf-8") as out:
        for row in rows:
            out.write("\t".join(row) + "\n")
    return path


with tempfile.TemporaryDirectory() as work:
    docs = doc_root(os.path.join(work, "root"),
                    {row[1] for row in STATIC + WINDOWS + START + CROSS + CROSS_LIBC})
    host = doc_root(os.path.join(work, "host"), ["libsecp256k1-dev", "nettle-dev",
                                                 "libgcc-12-dev"])

    # NAME, ROWS, OPTIONS, names that must be in the notices, names that
    # must not, files that licenses/ must hold (exactly), the copied file
    # whose first line shows which package's it is.
    cases = [
        ("cross-built static archive", CROSS, ["--preset", "static-armhf", "--root", "armhf"],
         ["source package gcc-12-cross, version 15", "Linked: crt1.o, crti.o, crtn.o, libc.a",
          "version 2.36-9+deb12u15", "cmake --preset static-armhf",
          "in a Debian 12 system", "the root armhf of tools/build-root.sh"],
         ["cross-toolchain-base", "static-arm64", "the root static"],
         ["LGPL-2.1", "LGPL-3", "GPL-2", "GPL-3", "gcc-12-cross.copyright", "glibc.copyright",
          "libsecp256k1.copyright", "nettle.copyright"],
         # The cross packages' folder is a link to the one they share.
         ("gcc-12-cross.copyright", "copyright of gcc-12-cross-base")),
        ("static Linux archive", STATIC, [],
         ["libsecp256k1", "Nettle", "libbacktrace", "GCC runtime", "GNU C Library (glibc)",
          "version 2.36-9", "Linked: crti.o, libc.a, rcrt1.o",
          "cmake --preset static-arm64", "corvane-keygen-0.3.0-source.tar.gz",
          "snapshot.debian.org", "Using a changed library"],
         ["start files", "MinGW", "libdw"],
         ["GPL-2", "GPL-3", "LGPL-2.1", "LGPL-3", "gcc-12.copyright", "glibc.copyright",
          "libsecp256k1.copyright", "nettle.copyright"],
         ("glibc.copyright", "copyright of libc6-dev")),
        ("Windows zip", WINDOWS, ["--windows"],
         ["libsecp256k1", "source package nettle, version 3.8.1-2", "libbacktrace",
          "source package gcc-12, version 12.2.0-14", "MinGW-w64", "Linked: crt2.o, libpthread.a, libwinpthread.a",
          "tools/windows-test.sh --libraries"],
         ["GNU C Library", "libdw", ".buildinfo"],
         ["GPL-2.txt", "GPL-3.txt", "LGPL-3.txt", "gcc-12.copyright.txt",
          "gcc-mingw-w64.copyright.txt", "libsecp256k1.copyright.txt", "mingw-w64.copyright.txt",
          "nettle.copyright.txt"],
         # Built outside dpkg: the copyright file of the host's -dev package.
         ("libsecp256k1.copyright.txt", "copyright of libsecp256k1-dev")),
    ]
    for name, rows, options, present, absent, licences, (copied, first_line) in cases:
        out = os.path.join(work, name.replace(" ", "-"))
        result = run("write", inputs_file(work, "in", rows), docs, out,
                     "--artefact", "x", "--version", "0.3.0", "--preset", "static-arm64",
                     "--cache-doc-root", host, *options)
        if result.returncode != 0:
            fail(f"{name}: exit {result.returncode}: {result.stderr}")
            continue
        windows = "--windows" in options
        with open(os.path.join(out, "NOTICES.txt" if windows else "NOTICES"), "rb") as text:
            raw = text.read()
        if windows != (b"\r\n" in raw) or (windows and b"\n" in raw.replace(b"\r\n", b"")):
            fail(f"{name}: line ends are not {'CRLF' if windows else 'LF'} throughout")
        # As read, whatever the wrapping.
        text = " ".join(raw.decode("utf-8").split())
        for word in present:
            if word not in text:
                fail(f"{name}: the notices do not say '{word}'")
        for word in absent:
            if word in text:
                fail(f"{name}: the notices say '{word}'")
        held = sorted(os.listdir(os.path.join(out, "licenses")))
        if held != sorted(licences):
            fail(f"{name}: licenses/ holds {held}, not {sorted(licences)}")
        with open(os.path.join(out, "licenses", copied), encoding="utf-8", newline="") as f:
            line = f.readline().rstrip("\r\n")
        if line != first_line:
            fail(f"{name}: licenses/{copied} begins '{line}', not '{first_line}'")

    # A file of no library with a notice stops the release, named.
    for name, row in [
        ("a library with no notice", (f"{LIB}/libdw.a", "libdw-dev", "elfutils", "0.188")),
        ("a cache library with no version", (f"{CACHE}/nettle/lib/libnettle.a", "-", "-", "-")),
    ]:
        result = run("write", inputs_file(work, "in", OURS + [row]), docs,
                     os.path.join(work, "refused"), "--artefact", "x", "--version", "1")
        if result.returncode == 0 or row[0] not in result.stderr:
            fail(f"{name}: exit {result.returncode}, stderr: {result.stderr!r}")

    # The package's copyright, against links that differ from the package's
    # by one library either way.
    for name, rows, status, message in [
        ("the package's own link", OURS + START, 0, ""),
        ("a program that carries the C library", OURS + STATIC, 1,
         "links the GNU C Library (glibc), which"),
        ("a program without libbacktrace", [r for r in OURS if "backtrace" not in r[0]] + START,
         1, "names libbacktrace (part of GCC), which the program does not link"),
    ]:
        result = run("check-copyright", inputs_file(work, "in", rows), copyright_file)
        if result.returncode != status or message not in result.stderr:
            fail(f"debian/copyright, {name}: exit {result.returncode}, "
                 f"stderr: {result.stderr!r}")

    # The C library a static program carries, as its README and .buildinfo
    # say it: the version linked, the root's release, and whether that
    # release still has security updates for the architecture. NAME, ROWS,
    # the root's release, OPTIONS, words that must be said (or, for a
    # refused link, be in the error), words that must not.
    trixie = doc_root(os.path.join(work, "trixie"), [], release="13.8")
    for name, rows, release_root, options, present, absent in [
        ("with security updates", CROSS, docs, ["armhf"],
         ["glibc 2.36, as Debian 12 packages it for armhf: libc6-dev 2.36-9+deb12u15",
          "from Debian 12.15 and its security updates"], ["no more"]),
        ("the last point release", OURS + [(f"{ARMHF}/{n}", "libc6-dev", "glibc",
                                            "2.36-9+deb12u14") for n in ("crt1.o", "libc.a")],
         docs, ["armel", "--without-security"],
         ["libc6-dev 2.36-9+deb12u14, from Debian 12.15, the newest point release",
          "Debian 12 publishes no more security updates for armel"], ["its security updates"]),
        ("another release", CROSS[:-4] + [("/usr/lib/riscv64-linux-gnu/libc.a", "libc6-dev",
                                           "glibc", "2.41-12+deb13u6")],
         trixie, ["riscv64"], ["glibc 2.41, as Debian 13 packages it", "Debian 13.8"],
         ["Debian 12"]),
        ("the cross toolchain's copy", CROSS[:-4] + CROSS_LIBC, docs, ["armhf"],
         ["libc6-dev-armhf-cross 66", "libc6-dev:armhf"], []),
        # The archive of the architecture's own, the start files of the
        # cross copy: a link given -L but not -B.
        ("start files of the cross copy", CROSS[:-4] + CROSS_LIBC[:3] + ARMHF_LIBC[3:], docs,
         ["armhf"], ["libc6-dev-armhf-cross 66", "libc6-dev 2.36-9+deb12u15"], []),
    ]:
        result = run("c-library", inputs_file(work, "in", rows), release_root, *options)
        refused = "libc6-dev-armhf-cross 66" in present
        said = result.stderr if refused else result.stdout
        if (result.returncode != 0) != refused:
            fail(f"C library, {name}: exit {result.returncode}, stderr: {result.stderr!r}")
        for word in present:
            if word not in said:
                fail(f"C library, {name}: does not say '{word}': {said!r}")
        for word in absent:
            if word in said:
                fail(f"C library, {name}: says '{word}': {said!r}")

if failures:
    sys.exit(1)
print("every case as expected")
