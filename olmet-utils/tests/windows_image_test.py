#!/usr/bin/env python3
"""What the documents say of the Windows program's hardening, against what its
image's header carries. A clause of a document's Windows part that names a
protection with no negation before it claims it, and the header must carry it; each
document must also say where the program stands on the control-flow
protections Windows has (Control Flow Guard, the CET shadow stack), so that
a document that says nothing of them fails too.

Usage: windows_image_test.py EXE SOURCE_ROOT
"""
import re
import struct
import sys

IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA = 0x0020
IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040
IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x0100
IMAGE_DLLCHARACTERISTICS_GUARD_CF = 0x4000
IMAGE_GUARD_CF_INSTRUMENTED = 0x00000100
IMAGE_DEBUG_TYPE_EX_DLLCHARACTERISTICS = 20
IMAGE_DLLCHARACTERISTICS_EX_CET_COMPAT = 0x0001


class Image:
    """The parts of a PE32+ header that say what Windows enforces for it."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not a PE image (no MZ)")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE image (no PE signature)")
        sections, optional_size = struct.unpack_from("<2xH12xH2x", data, pe + 4)
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            raise ValueError("not a PE32+ image")
        self.dll_characteristics = struct.unpack_from("<H", data, optional + 70)[0]
        directories = struct.unpack_from("<I", data, optional + 108)[0]
        self.directory = []
        for i in range(directories):
            self.directory.append(struct.unpack_from("<II", data, optional + 112 + 8 * i))
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            size, address, raw_size, raw = struct.unpack_from("<8xIIII", data, table + 40 * i)
            self.sections.append((address, max(size, raw_size), raw))

    def offset(self, rva):
        for address, size, raw in self.sections:
            if address <= rva < address + size:
                return raw + rva - address
        raise ValueError(f"RVA {rva:#x} is in no section")

    def entry(self, index):
        return self.directory[index] if index < len(self.directory) else (0, 0)

    def guard_flags(self):
        """The load configuration's GuardFlags; 0 without one."""
        rva, size = self.entry(10)
        if rva == 0 or size == 0:
            return 0
        at = self.offset(rva)
        declared = struct.unpack_from("<I", self.data, at)[0]
        # GuardFlags sits at 144 in the 64-bit structure.
        if declared < 148:
            return 0
        return struct.unpack_from("<I", self.data, at + 144)[0]

    def ex_dll_characteristics(self):
        """The extended characteristics of the debug directory; 0 without."""
        rva, size = self.entry(6)
        if rva == 0 or size == 0:
            return 0
        at = self.offset(rva)
        flags = 0
        for i in range(size // 28):
            kind, data_size, _, raw = struct.unpack_from("<12xIIII", self.data, at + 28 * i)
            if kind == IMAGE_DEBUG_TYPE_EX_DLLCHARACTERISTICS and data_size >= 4:
                flags |= struct.unpack_from("<I", self.data, raw)[0]
        return flags

    def carries(self):
        """Each protection by name: whether the header carries it."""
        dll = self.dll_characteristics
        cfg = bool(dll & IMAGE_DLLCHARACTERISTICS_GUARD_CF) and bool(
            self.guard_flags() & IMAGE_GUARD_CF_INSTRUMENTED)
        cet = bool(self.ex_dll_characteristics() & IMAGE_DLLCHARACTERISTICS_EX_CET_COMPAT)
        return {
            "high-entropy ASLR": bool(dll & IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA),
            "a random base": bool(dll & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE),
            "non-executable data": bool(dll & IMAGE_DLLCHARACTERISTICS_NX_COMPAT),
            "Control Flow Guard": cfg,
            "CET shadow stack": cet,
            "control-flow protection": cfg or cet,
        }


# How the documents name each protection.
TERMS = {
    "high-entropy ASLR": r"high-entropy",
    "a random base": r"\bASLR\b|random (high-entropy )?base|dynamic base|relocatable",
    "non-executable data": r"\bNX\b|\bDEP\b|data execution prevention",
    "Control Flow Guard": r"control flow guard|\bCFG\b",
    "CET shadow stack": r"\bCET\b|shadow stack",
    "control-flow protection": r"control-flow protection|control flow protection",
}
NEGATION = re.compile(r"\b(no|not|nor|neither|none|lacks?|without|nothing)\b", re.I)
# What every document must take a stand on.
REQUIRED = ["Control Flow Guard", "CET shadow stack"]


def windows_part(path, heading):
    """The text under `heading` up to the next heading of its level; the
    whole text without one."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if heading is None:
        return text
    start = text.find("\n" + heading + "\n")
    if start < 0:
        raise ValueError(f"{path}: no heading {heading!r}")
    level = heading.split(" ")[0]
    end = text.find("\n" + level + " ", start + 1)
    return text[start:end if end >= 0 else len(text)]


def clauses(text):
    """The text cut where a list or a new statement may begin: a negation
    holds from where it stands to the end of its clause."""
    # Code spans name flags, not claims: `-fcf-protection` is none.
    text = re.sub(r"`[^`]*`", "CODE", text)
    text = re.sub(r"\s+", " ", text)
    return [c for c in re.split(r"[.;:,()]\s|[()]|\s-\s|\*\*", text) if c.strip()]


def main():
    exe, root = sys.argv[1], sys.argv[2]
    with open(exe, "rb") as f:
        image = Image(f.read())
    carried = image.carries()
    print(f"{exe}: DllCharacteristics {image.dll_characteristics:#06x}, "
          f"load configuration GuardFlags {image.guard_flags():#x}, "
          f"extended characteristics {image.ex_dll_characteristics():#x}")
    for name, has in carried.items():
        print(f"  {name}: {'carried' if has else 'not carried'}")
    documents = [
        ("docs/platforms.md", "## Windows"),
        ("packaging/windows/README.txt", None),
        ("docs/threat-model.md", "## On Windows"),
    ]
    failures = 0
    for path, heading in documents:
        mentioned = set()
        for clause in clauses(windows_part(f"{root}/{path}", heading)):
            for name, pattern in TERMS.items():
                match = re.search(pattern, clause, re.I)
                if match is None:
                    continue
                mentioned.add(name)
                negated = NEGATION.search(clause[:match.start()]) is not None
                if not carried[name] and not negated:
                    print(f"{path}: claims {name}, which the image does not carry: "
                          f"{clause.strip()!r}")
                    failures += 1
        for name in REQUIRED:
            if name not in mentioned:
                print(f"{path}: says nothing of {name} on Windows")
                failures += 1
    if failures:
        print(f"{failures} claim(s) the image's header does not bear out")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
