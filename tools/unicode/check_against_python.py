#!/usr/bin/env python3
"""Compares to_lower_full with Python's str.lower, an independent full lower-case mapping.

    check_against_python.py FILTER [UCD_DIR]

FILTER is the native build's velaxis-lower-filter; UCD_DIR (default /usr/share/unicode) is used
only to explain differences. Use a Python whose unicodedata has the tables' Unicode version
(Python 3.12 has 15.0.0): otherwise every code point that changed between the versions differs.

Checked: every Unicode scalar value alone, and each one in the three places where it decides the
Final_Sigma context of a capital sigma ("A" c "Σ", c "Σ", "AΣ" c), plus every string of up to
five code points over a small alphabet of cased, case-ignorable and other code points.

Python and the definition part at code points that are both Cased and Case_Ignorable (U+0345,
modifier letters such as U+02B0): Python first skips case-ignorable code points and then asks for
a cased one, so it never takes such a code point as the cased letter; the definition's patterns
(before: Cased Case_Ignorable*, after: Case_Ignorable* Cased) match it as the cased letter. Such
differences are counted apart and do not fail the check.
"""

import itertools
import os
import struct
import subprocess
import sys
import unicodedata

SIGMA = "\u03a3"


def scalar_values():
    return (chr(c) for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF)


def cases():
    for c in scalar_values():
        yield c
        yield "A" + c + SIGMA
        yield c + SIGMA
        yield "A" + SIGMA + c
    alphabet = ["A", "a", SIGMA, "'", "\u0300", "\u02b0", "\u0345", " ", "1"]
    for n in range(1, 6):
        for letters in itertools.product(alphabet, repeat=n):
            yield "".join(letters)


def property_set(ucd, name):
    members = set()
    with open(os.path.join(ucd, "DerivedCoreProperties.txt"), encoding="utf-8") as f:
        for line in f:
            fields = [x.strip() for x in line.split("#", 1)[0].split(";")]
            if len(fields) == 2 and fields[1] == name:
                first, _, last = fields[0].partition("..")
                members.update(range(int(first, 16), int(last or first, 16) + 1))
    return members


def run_filter(filter_path, inputs):
    payload = b"".join(struct.pack("<I", len(b)) + b for b in inputs)
    done = subprocess.run([filter_path], input=payload, stdout=subprocess.PIPE, check=True)
    out, pos = [], 0
    data = done.stdout
    while pos < len(data):
        (size,) = struct.unpack_from("<I", data, pos)
        out.append(data[pos + 4:pos + 4 + size])
        pos += 4 + size
    if len(out) != len(inputs):
        sys.exit(f"the filter answered {len(out)} records for {len(inputs)}")
    return out


def main(argv):
    if len(argv) not in (2, 3):
        sys.exit(__doc__)
    filter_path = argv[1]
    ucd = argv[2] if len(argv) == 3 else "/usr/share/unicode"
    both = property_set(ucd, "Cased") & property_set(ucd, "Case_Ignorable")
    texts = list(cases())
    results = run_filter(filter_path, [t.encode("utf-8") for t in texts])
    failures, explained = [], 0
    for text, got in zip(texts, results):
        if got == text.lower().encode("utf-8"):
            continue
        if SIGMA in text and any(ord(c) in both for c in text):
            explained += 1
        else:
            failures.append((text, got.decode("utf-8", "backslashreplace")))
    print(f"Python {sys.version.split()[0]}, unicodedata {unicodedata.unidata_version}: "
          f"{len(texts)} strings, {len(failures)} differences, {explained} at Final_Sigma "
          f"contexts holding a code point both Cased and Case_Ignorable")
    for text, got in failures[:20]:
        print(f"  {' '.join(f'U+{ord(c):04X}' for c in text)}: python "
              f"{' '.join(f'U+{ord(c):04X}' for c in text.lower())}, ours "
              f"{' '.join(f'U+{ord(c):04X}' for c in got)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
