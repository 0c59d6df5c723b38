#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

input, reader: the input data files of tests/data and tests/control/header, and the refused
inputs of the end-to-end tests (the same records, rebuilt here). layout: every layout text
of src/, taken from the Layout constructions in the sources.
Run from anywhere; it replaces the seeds it writes and leaves other files of the corpus alone.
"""
import hashlib
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"


def put(target, name, data):
    d = CORPUS / target
    d.mkdir(parents=True, exist_ok=True)
    (d / name).write_bytes(data)


def data_files():
    for p in sorted((ROOT / "tests" / "data").glob("*/GRIDEX.DAT")):
        yield "data-" + p.parent.name, p.read_bytes()
    for p in sorted((ROOT / "tests" / "control" / "header").glob("*/GRIDEX.DAT")):
        yield "header-" + p.parent.name, p.read_bytes()


VALID = [
    b"Bad input test",
    b" 5 3 1 0 0 0 0",
    b"     10.00     10.00     10.00      0.00    400.00      0.00      0.00",
    b"   1.54060   0.00000   0.00000   0.00000",
    b"    5.0000    0.0100",
    b"    4.0000    0.0100",
    b"    3.0000    0.0100",
    b"    2.5000    0.0100",
    b"    2.0000    0.0100",
]


def variant(changes=(), keep=None):
    r = list(VALID)
    for record, text in changes:
        r[record - 1] = text
    if keep is not None:
        r = r[:keep]
    return b"".join(x + b"\r\n" for x in r)


# Refused inputs: (name, records changed, records kept).
BAD = [
    ("empty", (), 0),
    ("title-only", (), 1),
    ("no-experiment", (), 3),
    ("line-missing", (), 8),
    ("bad-count", [(2, b" x 3 1 0 0 0 0")], None),
    ("bad-limit", [(3, b"     10.00     10.00     10.00      0.00    400.0a")], None),
    ("bad-error", [(7, b"    3.0000      1.5x")], None),
    ("overflow", [(5, b"    1.0E99    0.0100")], None),
    ("count-4", [(2, b" 4 3 1 0 0 0 0")], 8),
    ("count-51", [(2, b"51 3 1 0 0 0 0")], None),
    ("count-minus-1", [(2, b"-1 3 1 0 0 0 0")], None),
    ("no-count", [(2, b"   3 1 0 0 0 0")], None),
    ("zero-wavelength", [(4, b"")], None),
    ("negative-wavelength", [(4, b"  -1.54060")], None),
    ("zero-line", [(6, b"    0.0000    0.0100")], None),
    ("zero-error", [(8, b"    2.5000    0.0000")], None),
    ("negative-error", [(5, b"    5.0000   -0.0100")], None),
    ("out-of-order", [(7, b"    4.5000    0.0100")], None),
    ("below-half-wavelength", [(9, b"    0.7000    0.0100")], None),
    ("q-beyond-scale", [(4, b"   0.20000"), (9, b"    0.2000    0.0010")], None),
    ("error-as-large-as-d", [(5, b"    5.0000    5.0000")], None),
    ("density-error", [(4, b"   1.54060  58.44000   2.16500   2.16500")], None),
    ("beta-above-180", [(2, b" 5 3 0 0 0 0 1"),
                        (3, b"     10.00     10.00     10.00      0.00    400.00      0.00    200.00")],
     None),
    ("no-system", [(2, b" 5 3 0 0 0 0 0")], None),
    ("nul-in-field", [(5, b"    5.0\x0000    0.0100")], None),
    ("high-byte-in-field", [(5, b"    5.00\xb50    0.0100")], None),
    ("tab-in-field", [(5, b"    5.0000\t0.0100")], None),
    ("denormal-error", [(5, b"    5.0000   1.0E-40")], None),
    ("theta", [(2, b" 5 1 1 0 0 0 0"), (5, b"   10.0000    0.0100"), (6, b"   20.0000    0.0100"),
               (7, b"   30.0000    0.0100"), (8, b"   40.0000    0.0100"),
               (9, b"   89.0000    0.0100")], None),
    ("q-units", [(2, b" 5 4 1 1 1 1 1"), (5, b"  400.0000    1.0000"), (6, b"  800.0000    1.0000"),
                 (7, b" 1200.0000    1.0000"), (8, b" 1600.0000    1.0000"),
                 (9, b" 2000.0000    1.0000")], None),
]


def string_literals(code):
    """The concatenated C++ string literals at the start of code, unescaped."""
    out, i = [], 0
    while True:
        m = re.compile(r'\s*"((?:[^"\\]|\\.)*)"').match(code, i)
        if not m:
            return "".join(out)
        out.append(re.sub(r"\\(.)", lambda e: {"n": "\n", "t": "\t"}.get(e.group(1), e.group(1)),
                          m.group(1)))
        i = m.end()


def layouts():
    seen = set()
    for p in sorted((ROOT / "src").rglob("*.cpp")):
        code = p.read_text()
        for m in re.finditer(r"Layout\s+\w+\s*\(", code):
            text = string_literals(code[m.end():])
            if text and text not in seen:
                seen.add(text)
                yield text


def main():
    for name, data in data_files():
        put("input", name, data)
        put("reader", name, data)
    for name, changes, keep in BAD:
        put("input", "bad-" + name, variant(changes, keep))
        put("reader", "bad-" + name, variant(changes, keep))
    for text in layouts():
        put("layout", "src-" + hashlib.sha1(text.encode()).hexdigest()[:12], text.encode("latin-1"))
    for text in ["(7F10.2)", "2(3X, I10)", "//20X, 'A=', F9.5", "E10.4", "'it''s', A5"]:
        put("layout", "hand-" + hashlib.sha1(text.encode()).hexdigest()[:12], text.encode())


if __name__ == "__main__":
    main()
