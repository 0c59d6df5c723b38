#!/usr/bin/env python3
"""Runs the default gridex-index over a folder of cases (each a folder with peaks.csv and
truth.json) and says, per crystal system and per imperfection, how often the true lattice is
ranked first, in the top 3 and found at all, with the run times; and, over the cases whose
first lattice is the true one, how often the true space group is among the groups of the
three best extinction symbols.

    scripts/evaluate.py DIR [--jobs N] [--threads T] [--timeout S] [--out OUT] [--binary B]
                            [--error-scale F]

--error-scale F runs each case with every stated line error multiplied by F (the same lines
stated with other errors should give the same first lattice).

A lattice is the true one when its reduced cell has the lattice vectors of the true
`niggli_primitive` cell: the lengths of the shortest vectors agree within 0.5 % and the
primitive volumes within 1.5 % (comparing vectors, not parameters, is robust to the several
equivalent reduced bases of a lattice near a boundary of the reduction).
"""

import argparse
import json
import math
import statistics
import subprocess
import sys
import time
from collections import defaultdict
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path


def basis(c):
    a, b, cc = c["a"], c["b"], c["c"]
    al, be, ga = (math.radians(c[k]) for k in ("alpha", "beta", "gamma"))
    va = (a, 0.0, 0.0)
    vb = (b * math.cos(ga), b * math.sin(ga), 0.0)
    cx = cc * math.cos(be)
    cy = cc * (math.cos(al) - math.cos(be) * math.cos(ga)) / math.sin(ga)
    cz = math.sqrt(max(cc * cc - cx * cx - cy * cy, 0.0))
    return va, vb, (cx, cy, cz)


def short_vectors(c, count=12):
    va, vb, vc = basis(c)
    lengths = []  # with their multiplicities: a set would split lengths equal but for rounding
    for i in range(-3, 4):
        for j in range(-3, 4):
            for k in range(-3, 4):
                if (i, j, k) <= (0, 0, 0):
                    continue
                v = [i * va[n] + j * vb[n] + k * vc[n] for n in range(3)]
                lengths.append(math.sqrt(sum(x * x for x in v)))
    return sorted(lengths)[:count]


def volume(c):
    va, vb, vc = basis(c)
    return abs(va[0] * (vb[1] * vc[2] - vb[2] * vc[1]) - va[1] * (vb[0] * vc[2] - vb[2] * vc[0])
               + va[2] * (vb[0] * vc[1] - vb[1] * vc[0]))


def same_lattice(reduced, truth):
    if abs(volume(reduced) / volume(truth) - 1) > 0.015:
        return False
    x, y = short_vectors(reduced), short_vectors(truth)
    return len(x) == len(y) and all(abs(p / q - 1) <= 0.005 for p, q in zip(x, y))


def scaled_errors(text, factor):
    """The peak list with its error column multiplied by factor."""
    lines, column = [], None
    for line in text.splitlines():
        fields = line.split(",")
        if column is None and not line.startswith("#") and "error" in fields:
            column = fields.index("error")
        elif column is not None and len(fields) > column and line and not line.startswith("#"):
            fields[column] = f"{float(fields[column]) * factor:.5f}"
            line = ",".join(fields)
        lines.append(line)
    return "\n".join(lines) + "\n"


def run_case(case, args):
    out = Path(args.out) / (case.name + ".json")
    truth = json.loads((case / "truth.json").read_text())
    peaks = case / "peaks.csv"
    if args.error_scale != 1:
        peaks = Path(args.out) / (case.name + ".csv")
        peaks.write_text(scaled_errors((case / "peaks.csv").read_text(), args.error_scale))
    began = time.monotonic()
    try:
        # The case's wavelength, as its peak list's comment line states it.
        subprocess.run([args.binary, "-q", "--threads", str(args.threads), "--json", str(out),
                        "--wavelength", str(truth["wavelength"]), str(peaks)],
                       stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=args.timeout)
    except subprocess.TimeoutExpired:
        pass
    seconds = time.monotonic() - began
    rank = None
    sg_top3 = None
    if out.exists():
        report = json.loads(out.read_text())
        for lat in report["lattices"]:
            if same_lattice(lat["reduced_cell"], truth["niggli_primitive"]):
                rank = lat["rank"]
                if rank == 1:
                    groups = set()
                    for cand in lat.get("extinction_candidates", [])[:3]:
                        groups.update(cand["space_groups"])
                    sg_top3 = truth["space_group_number"] in groups
                break
    imperfect = [s for s in ("zero", "imp1", "imp2", "low") if f"-{s}" in case.name]
    return {"case": case.name, "system": truth["crystal_system"], "bravais": truth["bravais"],
            "imperfections": imperfect or ["clean"], "rank": rank, "seconds": seconds,
            "sg_top3": sg_top3, "space_group": truth.get("space_group")}


def table(rows, key):
    groups = defaultdict(list)
    for r in rows:
        for k in key(r):
            groups[k].append(r)
    print(f"{'':14} {'cases':>5} {'first':>7} {'top 3':>7} {'found':>7} {'median s':>9}"
          f" {'95% s':>7} {'max s':>7}")
    for name in sorted(groups) + ["all"]:
        g = rows if name == "all" else groups[name]
        n = len(g)
        first = sum(r["rank"] == 1 for r in g)
        top3 = sum(r["rank"] is not None and r["rank"] <= 3 for r in g)
        found = sum(r["rank"] is not None for r in g)
        t = sorted(r["seconds"] for r in g)
        p95 = t[min(len(t) - 1, math.ceil(0.95 * len(t)) - 1)]
        print(f"{name:14} {n:5} {100 * first / n:6.1f}% {100 * top3 / n:6.1f}% "
              f"{100 * found / n:6.1f}% {statistics.median(t):9.2f} {p95:7.2f} {t[-1]:7.2f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("dir")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--threads", type=int, default=0)
    ap.add_argument("--timeout", type=float, default=300)
    ap.add_argument("--out", default="build-eval")
    ap.add_argument("--clean", action="store_true", help="only the cases without imperfections")
    ap.add_argument("--error-scale", type=float, default=1.0,
                    help="multiply every stated line error by this")
    ap.add_argument("--binary", default=str(Path(__file__).resolve().parents[1] / "build" /
                                            "gridex-index"))
    args = ap.parse_args()
    Path(args.out).mkdir(parents=True, exist_ok=True)
    for old in Path(args.out).glob("*.json"):
        old.unlink()
    cases = sorted(p.parent for p in Path(args.dir).glob("*/truth.json")
                   if (p.parent / "peaks.csv").exists())
    if args.clean:
        cases = [c for c in cases
                 if json.loads((c / "truth.json").read_text()).get("clean", True)]
    with ThreadPoolExecutor(args.jobs) as pool:
        rows = list(pool.map(lambda c: run_case(c, args), cases))
    (Path(args.out) / "evaluation.json").write_text(json.dumps(rows, indent=1))
    print("By crystal system:")
    table(rows, lambda r: [r["system"]])
    print("\nBy imperfection:")
    table(rows, lambda r: r["imperfections"])
    clean = [r for r in rows if r["imperfections"] == ["clean"] and r["rank"] == 1]
    if clean:
        print("\nTrue space group among the groups of the three best extinction symbols"
              " (clean cases, true lattice first):")
        by = defaultdict(list)
        for r in clean:
            by[r["system"]].append(r)
        for name in sorted(by) + ["all"]:
            g = clean if name == "all" else by[name]
            hit = sum(bool(r["sg_top3"]) for r in g)
            print(f"  {name:14} {hit:4}/{len(g):<4} {100 * hit / len(g):6.1f}%")
        missed = [f"{r['case']} ({r['space_group']})" for r in clean if not r["sg_top3"]]
        if missed:
            print("  missed: " + ", ".join(missed))
    missed = [r["case"] for r in rows if r["rank"] != 1]
    if missed:
        print("\nTrue lattice not first: " + ", ".join(missed))


if __name__ == "__main__":
    sys.exit(main())
