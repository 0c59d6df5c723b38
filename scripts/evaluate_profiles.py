#!/usr/bin/env python3
"""Runs gridex-index's peak search over a folder of profiles (each a folder with profile.xye,
lines.csv, the positions the profile was made from, and truth.json) and says how many of the
lines were found, how many of the first 20 peaks are spurious and, with --index, how often the
true lattice is ranked first from the profile alone.

    scripts/evaluate_profiles.py DIR [--index] [--jobs N] [--threads T] [--timeout S]
                                     [--out OUT] [--binary B]

A line is found when a peak kept for the search lies within a quarter of its width (the FWHM
the profile's header states: laboratory U 0.0045, V -0.0025, W 0.0035 deg², synchrotron a
quarter of it); lines closer than a width are one cluster, found when a peak lies within a
quarter width of its span. A kept peak is spurious when it lies within a quarter width of no
line's cluster.
The radiation is the anode's doublet for a laboratory profile (--wavelength Cu, Co, Mo), the
stated wavelength for a synchrotron one.
"""

import argparse
import json
import math
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from evaluate import same_lattice  # noqa: E402

ANODES = {1.5406: "Cu", 1.78897: "Co", 0.70932: "Mo", 2.2897: "Cr", 1.93604: "Fe"}


def fwhm(two_theta, synchrotron):
    t = math.tan(math.radians(two_theta / 2))
    w = math.sqrt(max(0.0045 * t * t - 0.0025 * t + 0.0035, 1e-8))
    return w / 4 if synchrotron else w


def read_csv(path):
    rows, header = [], None
    for line in Path(path).read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        fields = line.split(",")
        if header is None:
            header = fields
            continue
        rows.append(dict(zip(header, (float(f) for f in fields))))
    return rows


def run_case(case, args):
    header = (case / "profile.xye").open().readline()
    synchrotron = "synchrotron" in header
    truth = json.loads((case / "truth.json").read_text())
    lam = truth.get("wavelength") or float(header.split("lambda")[1].split()[0])
    wavelength = str(lam) if synchrotron else ANODES.get(round(lam, 5), str(lam))
    out = Path(args.out)
    peaks_csv = out / (case.name + ".peaks.csv")
    json_out = out / (case.name + ".json")
    cmd = [args.binary, "-q", "--threads", str(args.threads), "--wavelength", wavelength]
    # The peaks first, on their own: an indexing run that runs out of time writes none.
    began = time.monotonic()
    subprocess.run(cmd + ["--peaks-out", str(peaks_csv), "--peaks-only", "--json",
                          str(out / (case.name + ".peaks.json")), str(case / "profile.xye")],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=args.timeout)
    if args.index:
        began = time.monotonic()
        try:
            subprocess.run(cmd + ["--json", str(json_out), str(case / "profile.xye")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=args.timeout)
        except subprocess.TimeoutExpired:
            pass
    seconds = time.monotonic() - began
    lines = sorted(r["two_theta"] for r in read_csv(case / "lines.csv"))
    peaks = sorted(r["two_theta"] for r in read_csv(peaks_csv)) if peaks_csv.exists() else []
    clusters = []
    for x in lines:
        if clusters and x - clusters[-1][-1] < fwhm(x, synchrotron):
            clusters[-1].append(x)
        else:
            clusters.append([x])
    found = 0
    for c in clusters:
        q = fwhm(c[0], synchrotron) / 4
        if any(c[0] - q <= p <= c[-1] + q for p in peaks):
            found += len(c)
    spurious = [p for p in peaks[:20]
                if not any(c[0] - fwhm(p, synchrotron) / 4 <= p <= c[-1] + fwhm(p, synchrotron) / 4
                           for c in clusters)]
    rank = None
    if args.index and json_out.exists():
        for lat in json.loads(json_out.read_text())["lattices"]:
            if same_lattice(lat["reduced_cell"], truth["niggli_primitive"]):
                rank = lat["rank"]
                break
    return {"case": case.name, "lines": len(lines), "found": found, "peaks": len(peaks),
            "spurious20": len(spurious), "spurious": spurious, "rank": rank,
            "seconds": seconds, "synchrotron": synchrotron}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("dir")
    ap.add_argument("--index", action="store_true", help="index too, and rank the true lattice")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--threads", type=int, default=0)
    ap.add_argument("--timeout", type=float, default=300)
    ap.add_argument("--out", default="build-eval-profiles")
    ap.add_argument("--binary", default=str(Path(__file__).resolve().parents[1] / "build" /
                                            "gridex-index"))
    args = ap.parse_args()
    Path(args.out).mkdir(parents=True, exist_ok=True)
    cases = sorted(p.parent for p in Path(args.dir).glob("*/profile.xye"))
    with ThreadPoolExecutor(args.jobs) as pool:
        rows = list(pool.map(lambda c: run_case(c, args), cases))
    (Path(args.out) / "evaluation.json").write_text(json.dumps(rows, indent=1))
    print(f"{'case':44} {'lines':>5} {'found':>6} {'peaks':>5} {'spur20':>6} {'rank':>4}"
          f" {'s':>6}")
    for r in rows:
        print(f"{r['case']:44} {r['lines']:5} {100 * r['found'] / r['lines']:5.1f}% "
              f"{r['peaks']:5} {r['spurious20']:6} {str(r['rank']):>4} {r['seconds']:6.2f}")
    n = len(rows)
    ok_found = sum(r["found"] >= 0.95 * r["lines"] for r in rows)
    ok_spur = sum(r["spurious20"] <= 0.05 * min(20, r["peaks"]) for r in rows)
    print(f"\n{n} profiles: {ok_found} with at least 95 % of their lines found, {ok_spur} with "
          f"at most 5 % spurious among the first 20 peaks; lines found overall "
          f"{100 * sum(r['found'] for r in rows) / sum(r['lines'] for r in rows):.1f} %")
    if args.index:
        first = sum(r["rank"] == 1 for r in rows)
        print(f"true lattice first: {first} of {n}; not first: " +
              ", ".join(r["case"] for r in rows if r["rank"] != 1))


if __name__ == "__main__":
    sys.exit(main())
