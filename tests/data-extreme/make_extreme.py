#!/usr/bin/env python3
"""Writes the two problems of this folder: 50 lines, edges up to 50 A, volumes up to
20 000 A^3, beta from 90 to 125 deg, all five systems requested.

disilane-50: the cell of tests/data/disilane-p21c (C42 H52 Si2, COD 4122001, P 1 21/c 1,
a = 11.393, b = 16.693, c = 11.163 A, beta = 119.083 deg). Every reflection that P 21/c allows
(h0l with l even, 0k0 with k even) is taken for Cu Ka1, reflections closer than 0.03 deg in
2-theta are merged into one line (their mean), and the first 50 lines are kept, rounded to
0.01 deg, each with an error of 0.01 deg (with 0.03 deg an orthorhombic supercell of
7427 A^3 indexes all 50 lines and ends the first pass early; with 0.01 deg the first pass
runs through all 50 volume ranges). No intensities: every allowed reflection is a line.

random-50: 50 angles drawn uniformly between 6 and 60 deg (seed 7), error 0.03 deg: a
pattern of no lattice, so that every search runs through the volume ranges.
"""
import math
import pathlib
import random

HERE = pathlib.Path(__file__).resolve().parent
LIMITS = "%10.2f%10.2f%10.2f%10.2f%10.2f%10.2f%10.2f" % (50, 50, 50, 0, 20000, 90, 125)

A, B, C, BETA = 11.393, 16.693, 11.163, 119.083
LAMBDA = 1.5406


def q(h, k, l):
    # 1/d^2 of a monoclinic cell, b unique.
    sb, cb = math.sin(math.radians(BETA)), math.cos(math.radians(BETA))
    return (h * h / (A * A) + l * l / (C * C) - 2 * h * l * cb / (A * C)) / (sb * sb) + k * k / (B * B)


def allowed(h, k, l):
    if k == 0 and l % 2:  # c glide: h0l with l odd absent
        return False
    if h == 0 and l == 0 and k % 2:  # 2_1 screw: 0k0 with k odd absent
        return False
    return True


def main():
    angles = []
    n = 12
    for h in range(-n, n + 1):
        for k in range(0, n + 1):
            for l in range(-n, n + 1):
                if (h, k, l) == (0, 0, 0) or not allowed(h, k, l):
                    continue
                s = LAMBDA * math.sqrt(q(h, k, l)) / 2
                if s < 1:
                    angles.append(2 * math.degrees(math.asin(s)))
    angles.sort()
    lines, group = [], [angles[0]]
    for t in angles[1:]:
        if t - group[-1] < 0.03:
            group.append(t)
        else:
            lines.append(sum(group) / len(group))
            group = [t]
    lines.append(sum(group) / len(group))
    # Friedel pairs (h k l, -h -k -l) and k = -k give the same angle: they merge above.
    write("disilane-50", "C42 H52 Si2 50 lines, edges to 50 A, volumes to 20000 A3",
          lines[:50], 0.01)
    rng = random.Random(7)
    write("random-50", "50 random lines, edges to 50 A, volumes to 20000 A3",
          sorted(rng.uniform(6, 60) for _ in range(50)), 0.03)


def write(folder, title, angles, error):
    out = [title, "50 2 1 1 1 1 1", LIMITS, "%10.5f%10.5f%10.5f%10.5f" % (LAMBDA, 0, 0, 0)]
    out += ["%10.4f%10.4f" % (round(t, 2), error) for t in angles]
    (HERE / folder).mkdir(exist_ok=True)
    (HERE / folder / "GRIDEX.DAT").write_bytes(("\r\n".join(out) + "\r\n").encode())


if __name__ == "__main__":
    main()
