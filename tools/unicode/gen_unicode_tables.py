#!/usr/bin/env python3
"""Writes src/text/unicode_tables.h from the Unicode Character Database.

    gen_unicode_tables.py UCD_DIR OUTPUT          write the tables
    gen_unicode_tables.py --check UCD_DIR OUTPUT  exit 1 when OUTPUT differs from what UCD_DIR gives

UCD_DIR is Debian's unicode-data folder, /usr/share/unicode. The tables are committed so that the
Unicode version the service compares paths by is chosen in the repository, not by whichever
package version the build machine has; the check keeps them equal to the files.

Per code point the tables hold the simple lower-case delta (UnicodeData.txt), or an index into the
multi-code-point mappings (SpecialCasing.txt, unconditional entries), and the Cased and
Case_Ignorable properties (DerivedCoreProperties.txt) that the Final_Sigma rule needs, in a
two-stage table: stage 1 maps a block of code points to a deduplicated block of stage 2, which
holds an index into the list of distinct records. White_Space (PropList.txt) is a short list of
ranges.
"""

import os
import re
import sys

MAX_CODE_POINT = 0x10FFFF
CASED = 1
CASE_IGNORABLE = 2
SPECIAL_LOWER = 4


def data_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def code_range(text):
    first, _, last = text.partition("..")
    return int(first, 16), int(last or first, 16)


def version_of(path):
    with open(path, encoding="utf-8") as f:
        match = re.match(r"# \w+-(\d+\.\d+\.\d+)\.txt", f.readline())
    if not match:
        sys.exit(f"{path}: no version on its first line")
    return match.group(1)


def read_property(path, name):
    members = set()
    for fields in data_lines(path):
        if fields[1] == name:
            first, last = code_range(fields[0])
            members.update(range(first, last + 1))
    if not members:
        sys.exit(f"{path}: no code point has {name}")
    return members


def read_simple_lower(path):
    lower = {}
    for fields in data_lines(path):
        if fields[13]:
            lower[int(fields[0], 16)] = int(fields[13], 16)
    return lower


def read_special_lower(path, simple_lower):
    """Unconditional full mappings that differ from the simple one, and the Final_Sigma entry.

    Entries with a language tag (lt, tr, az) do not apply: the mapping is language-neutral. Any
    other conditional entry than Final_Sigma would need code this table cannot express, so it
    stops the generator instead of being dropped.
    """
    special = {}
    final_sigma = None
    for fields in data_lines(path):
        cp = int(fields[0], 16)
        lower = [int(x, 16) for x in fields[1].split()]
        conditions = fields[4].split() if len(fields) > 4 else []
        if any(re.fullmatch(r"[a-z]{2,3}", c) for c in conditions):
            continue
        if conditions == ["Final_Sigma"]:
            if final_sigma is not None or len(lower) != 1:
                sys.exit(f"{path}: unexpected Final_Sigma entry for {cp:04X}")
            final_sigma = (cp, lower[0])
            continue
        if conditions:
            sys.exit(f"{path}: condition {' '.join(conditions)} for {cp:04X} is not supported")
        if lower != [simple_lower.get(cp, cp)]:
            if len(lower) > 3:
                sys.exit(f"{path}: mapping of {cp:04X} longer than three code points")
            special[cp] = lower
    if final_sigma is None:
        sys.exit(f"{path}: no Final_Sigma entry")
    return special, final_sigma


def utf8_length(cp):
    return 1 if cp < 0x80 else 2 if cp < 0x800 else 3 if cp < 0x10000 else 4


def check_growth(simple_lower, special, final_sigma):
    """to_lower_full sizes its output for 1.5 times the input: no mapping may grow more."""
    mappings = [(cp, [lower]) for cp, lower in simple_lower.items()]
    mappings += list(special.items()) + [(final_sigma[0], [final_sigma[1]])]
    for cp, lower in mappings:
        n = utf8_length(cp)
        if sum(utf8_length(x) for x in lower) > n + n // 2:
            sys.exit(f"the lower-case form of {cp:04X} is more than 1.5 times as long in UTF-8")


def build_records(simple_lower, special, cased, case_ignorable):
    """Returns the list of distinct (delta, flags) records and each code point's record index."""
    special_index = {cp: i for i, cp in enumerate(sorted(special))}
    records = [(0, 0)]
    index_of = {(0, 0): 0}
    per_code_point = [0] * (MAX_CODE_POINT + 1)
    for cp in sorted(set(simple_lower) | set(special) | cased | case_ignorable):
        flags = (CASED if cp in cased else 0) | (CASE_IGNORABLE if cp in case_ignorable else 0)
        if cp in special:
            record = (special_index[cp], flags | SPECIAL_LOWER)
        else:
            record = (simple_lower.get(cp, cp) - cp, flags)
        if record not in index_of:
            index_of[record] = len(records)
            records.append(record)
        per_code_point[cp] = index_of[record]
    if len(records) > 256:
        sys.exit("more than 256 distinct case records: stage 2 needs a wider type")
    return records, per_code_point


def two_stage(per_code_point, shift):
    """Splits the per-code-point indexes into blocks of 1 << shift and deduplicates the blocks."""
    size = 1 << shift
    last_used = max(cp for cp, r in enumerate(per_code_point) if r)
    limit = ((last_used >> shift) + 1) << shift
    blocks = []
    block_of = {}
    stage1 = []
    for start in range(0, limit, size):
        block = tuple(per_code_point[start:start + size])
        if block not in block_of:
            block_of[block] = len(blocks)
            blocks.append(block)
        stage1.append(block_of[block])
    stage1_bytes = 1 if len(blocks) <= 256 else 2
    total = len(stage1) * stage1_bytes + len(blocks) * size
    return total, shift, limit, stage1, blocks


def ranges_of(members):
    out = []
    for cp in sorted(members):
        if out and out[-1][1] == cp - 1:
            out[-1][1] = cp
        else:
            out.append([cp, cp])
    return out


def rows(values, per_row, width):
    items = [f"{v:>{width}}" for v in values]
    return "\n".join("    " + ", ".join(items[i:i + per_row]) + "," for i in range(0, len(items), per_row))


def generate(ucd):
    paths = {name: os.path.join(ucd, name + ".txt")
             for name in ("UnicodeData", "SpecialCasing", "PropList", "DerivedCoreProperties")}
    version = version_of(paths["PropList"])
    for name in ("SpecialCasing", "DerivedCoreProperties"):
        if version_of(paths[name]) != version:
            sys.exit(f"{paths[name]}: version differs from PropList.txt's {version}")

    simple_lower = read_simple_lower(paths["UnicodeData"])
    special, final_sigma = read_special_lower(paths["SpecialCasing"], simple_lower)
    cased = read_property(paths["DerivedCoreProperties"], "Cased")
    case_ignorable = read_property(paths["DerivedCoreProperties"], "Case_Ignorable")
    white_space = read_property(paths["PropList"], "White_Space")
    if final_sigma[0] not in cased:
        sys.exit("the Final_Sigma code point is not cased")

    check_growth(simple_lower, special, final_sigma)
    records, per_code_point = build_records(simple_lower, special, cased, case_ignorable)
    _, shift, limit, stage1, blocks = min(two_stage(per_code_point, s) for s in range(4, 11))
    stage1_type = "std::uint8_t" if len(blocks) <= 256 else "std::uint16_t"
    stage2 = [r for block in blocks for r in block]

    out = []
    out.append(f"""#pragma once
// Generated by tools/unicode/gen_unicode_tables.py from the Unicode {version} data files
// (UnicodeData.txt, SpecialCasing.txt, PropList.txt, DerivedCoreProperties.txt). Do not edit.

#include <cstdint>

namespace velaxis::text::unicode_tables {{

inline constexpr const char* kUnicodeVersion = "{version}";

inline constexpr std::uint8_t kCased = {CASED};
inline constexpr std::uint8_t kCaseIgnorable = {CASE_IGNORABLE};
// With this flag the record's value is an index into kSpecialMappings, not a delta.
inline constexpr std::uint8_t kSpecialLower = {SPECIAL_LOWER};

struct CaseRecord {{
  std::int32_t value;  // lower-case mapping minus the code point, or an index into kSpecialMappings
  std::uint8_t flags;
}};

struct SpecialMapping {{
  std::uint8_t length;
  char32_t code_points[3];
}};

struct CodePointRange {{
  char32_t first;
  char32_t last;
}};

// Lower-case of capital sigma at the end of a word; elsewhere it takes its simple mapping.
inline constexpr char32_t kFinalSigma = 0x{final_sigma[0]:04X};
inline constexpr char32_t kFinalSigmaLower = 0x{final_sigma[1]:04X};

inline constexpr CaseRecord kCaseRecords[] = {{""")
    for value, flags in records:
        out.append(f"    {{{value}, {flags}}},")
    out.append("};\n\ninline constexpr SpecialMapping kSpecialMappings[] = {")
    for cp in sorted(special):
        mapping = special[cp] + [0] * (3 - len(special[cp]))
        out.append(f"    {{{len(special[cp])}, {{{', '.join(f'0x{m:04X}' for m in mapping)}}}}},  // U+{cp:04X}")
    out.append(f"""}};

// Code points from kCaseLimit on have record 0: no mapping, neither cased nor case-ignorable.
inline constexpr unsigned kCaseShift = {shift};
inline constexpr char32_t kCaseLimit = 0x{limit:X};

inline constexpr {stage1_type} kCaseStage1[] = {{
{rows(stage1, 20, 3)}
}};

inline constexpr std::uint8_t kCaseStage2[] = {{
{rows(stage2, 20, 3)}
}};

inline constexpr CodePointRange kWhiteSpace[] = {{""")
    for first, last in ranges_of(white_space):
        out.append(f"    {{0x{first:04X}, 0x{last:04X}}},")
    out.append("};\n\n}  // namespace velaxis::text::unicode_tables")
    return "\n".join(out) + "\n"


def main(argv):
    check = argv[1:2] == ["--check"]
    args = argv[2:] if check else argv[1:]
    if len(args) != 2:
        sys.exit(__doc__)
    ucd, output = args
    text = generate(ucd)
    if check:
        with open(output, encoding="utf-8") as f:
            if f.read() != text:
                sys.exit(f"{output} differs from the tables {ucd} gives: run "
                         f"tools/unicode/gen_unicode_tables.py {ucd} {output}")
        return
    with open(output, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv)
