#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

input, reader: the input data files of tests/data and tests/control/header, and the refused
inputs of the end-to-end tests (the same records, rebuilt here). layout: every layout text
of src/, taken from the Layout constructions in the sources. peaks: the peak lists of
tests/data, input data files of each kind of line value, and small hand-made lists.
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


# Peak lists for the front end's reader: (name, bytes).
PEAKS = [
    ("header-tth-int", b"TTH;Int\n10.5;3\n20.25;4\n30;5\n40;6\n50;7\n"),
    ("header-d-error", b"# d-spacings\nd error intensity\n3.5 0.002 10\n2.9 0.001 100\n"
                       b"2.1 0.001 40\n1.8 0.001 5\n1.5 0.0005 7\n"),
    ("header-q-error", b"q,error\r\n0.08,0.0001\r\n0.11,0.0001\r\n0.16,0.0002\r\n"
                       b"0.24,0.0002\r\n0.32,0.0003\r\n"),
    ("no-header-tabs", b"\xef\xbb\xbf12.40\t71.1\n13.45\t64.7 # strong\n\n15.18\t7.3\n"
                       b"17.0\t2\n19.9\t11\n"),
    ("unsorted-merge", b"2theta,error,intensity\n40,0.02,1\n31.72,0.03,300\n31.70,0.02,100\n"
                       b"20,0.02,1\n10,0.02,1\n50,0.02,1\n60,0.02,1\n"),
    ("one-column", b"10\n20\n30\n40\n50\n60\n"),
    ("bad-field", b"10 5\n20 4\n31.7x 3\n40 2\n50 1\n"),
    ("bad-header", b"angle intensity\n10 5\n"),
    ("bad-decimal-comma", b"2theta;intensity\n10,5;3\n"),
    ("bad-empty-field", b"10,,5\n"),
    ("bad-too-few", b"10\n20\n30\n"),
    ("integers-classic-like", b"20 1\n30 1\n31.70     0\n31.72     0\n40 1\n"),
]


def peak_files():
    data = ROOT / "tests" / "data"
    for p in sorted(data.glob("**/peaks.csv")):
        yield "data-" + p.parent.name, p.read_bytes()
    for case in ["nacl", "pyrope", "anatase", "kasf6", "real/nac-11bm-sync"]:  # 2θ, d, Q, θ
        yield "classic-" + case.replace("/", "-"), (data / case / "GRIDEX.DAT").read_bytes()
    yield from PEAKS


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
    for name, data in peak_files():
        put("peaks", name, data)
    for text in layouts():
        put("layout", "src-" + hashlib.sha1(text.encode()).hexdigest()[:12], text.encode("latin-1"))
    for text in ["(7F10.2)", "2(3X, I10)", "//20X, 'A=', F9.5", "E10.4", "'it''s', A5"]:
        put("layout", "hand-" + hashlib.sha1(text.encode()).hexdigest()[:12], text.encode())


if __name__ == "__main__":
    main()
