"""Index X-ray powder diffraction patterns from their peak positions.

gridex finds the unit cell of an unknown phase from the positions of up to 50 observed lines,
by successive dichotomy of the cell-parameter space, and ranks the distinct lattices that
index them. This package is the library of the ``gridex-index`` command line::

    import gridex
    result = gridex.index("peaks.csv")                  # a peak list, as the command line
    best = result.lattices[0]
    print(best.bravais, best.cell, best.m20)
    result.write_html("report.html")

Units: lengths in Å, angles and 2θ in degrees, volumes in Å³.
"""

from __future__ import annotations

import json as _json
import os as _os
from dataclasses import dataclass as _dataclass
from typing import Any, Callable, Optional, Sequence, Tuple, Union

from . import _gridex

__version__ = _gridex.__version__
__all__ = ["index", "Result", "Lattice", "Line", "Reflections", "__version__"]

Cell = Tuple[float, float, float, float, float, float]


def _cell(d: dict) -> Cell:
    return (d["a"], d["b"], d["c"], d["alpha"], d["beta"], d["gamma"])


@_dataclass(frozen=True)
class Line:
    """One observed line as a lattice indexes it (2θ in degrees, d in Å)."""

    number: int
    indexed: bool
    hkl: Tuple[int, int, int]  # the nearest reflection (meaningful when indexed)
    two_theta_obs: float
    two_theta_calc: float
    d_obs: float
    d_calc: float
    multiplicity: int  # reflections within the line's window (1: unambiguous)


class Reflections:
    """The calculated reflections of a lattice up to the largest observed 2θ, as numpy arrays:
    ``hkl`` (n, 3) integers, ``two_theta`` (degrees) and ``d`` (Å)."""

    def __init__(self, items: list):
        import numpy as np

        self.hkl = np.array([r["hkl"] for r in items], dtype=int).reshape(-1, 3)
        self.two_theta = np.array([r["two_theta_deg"] for r in items], dtype=float)
        self.d = np.array([r["d_a"] for r in items], dtype=float)

    def __len__(self) -> int:
        return len(self.d)

    def __repr__(self) -> str:
        return f"Reflections({len(self)})"


class Lattice:
    """A distinct lattice found, in its setting shown first (the highest symmetry that indexes
    as well). ``data`` is its whole JSON object (every setting found of it)."""

    def __init__(self, data: dict):
        self.data = data
        shown = data["settings"][0]
        fig = shown["figures"]
        self.rank: int = data["rank"]
        self.bravais: str = data["bravais"]
        self.centring: str = data["centring"]
        self.system: str = shown["system"]
        self.cell: Cell = _cell(shown["cell"])
        self.sigma: Cell = _cell(shown["sigma"])
        self.reduced_cell: Cell = _cell(data["reduced_cell"])
        self.conventional_cell: Cell = _cell(data["conventional_cell"])
        self.volume: float = shown["volume_a3"]
        self.primitive_volume: float = data["primitive_volume_a3"]
        self.m20: float = _num(fig["m20"])
        self.f20: float = _num(fig["f20"])
        self.figure_lines: int = fig["figure_lines"]
        self.unindexed: int = fig["unindexed"]
        self.zero_shift: float = shown["zero_shift_deg"]
        self.zero_shift_sigma: float = shown["zero_shift_sigma_deg"]
        self.note: str = data["note"]
        self.related_to: Optional[int] = data.get("related_to")
        self.relation: Optional[str] = data.get("relation")
        self.lines = [
            Line(
                number=x["number"],
                indexed=x["indexed"],
                hkl=tuple(x["hkl"]),
                two_theta_obs=x["two_theta_obs_deg"],
                two_theta_calc=_num(x["two_theta_calc_deg"]),
                d_obs=x["d_obs_a"],
                d_calc=_num(x["d_calc_a"]),
                multiplicity=x["multiplicity"],
            )
            for x in shown["lines"]
        ]
        self._reflections = shown["reflections"]
        # The extinction symbols of the first lattices, best first: dicts with symbol,
        # space_groups, hm_symbols, setting, score, contradicting_lines, unobserved_reflections.
        self.extinction_candidates: list = data.get("extinction_candidates", [])

    @property
    def reflections(self) -> Reflections:
        return Reflections(self._reflections)

    def __repr__(self) -> str:
        a, b, c, al, be, ga = self.cell
        return (
            f"<Lattice {self.rank} {self.bravais} {a:.4f} {b:.4f} {c:.4f} {al:.2f} {be:.2f}"
            f" {ga:.2f}, V {self.volume:.2f}, M20 {self.m20:.1f}, {self.unindexed} unindexed>"
        )


def _num(v: Any) -> float:
    return float("nan") if v is None else float(v)


class Result:
    """What one run found: ``lattices`` best first, the ``settings`` in force (name, value and
    origin each), the ``strategy``'s steps, and whether the run was ``complete``."""

    def __init__(self, report: Any):
        self._report = report
        self._json = report.json()
        self.data: dict = _json.loads(self._json)
        self.lattices = [Lattice(x) for x in self.data["lattices"]]
        self.settings: list = self.data["settings"]
        self.strategy: list = self.data["strategy"]
        self.peaks: list = self.data["peaks"]
        self.notes: list = self.data["notes"]
        self.complete: bool = self.data["complete"]
        self.wavelength: float = self.data["wavelength_a"]

    def to_json(self) -> str:
        """The command line's JSON for this run (the same schema, docs/gridex-index.schema.json)."""
        return self._json

    def to_html(self) -> str:
        """The command line's HTML report: one self-contained page."""
        return self._report.html()

    def write_html(self, path: Union[str, "_os.PathLike[str]"]) -> None:
        """Writes the HTML report to ``path``."""
        with open(path, "w", encoding="utf-8") as f:
            f.write(self.to_html())

    def to_cif(self, rank: int = 1) -> str:
        """The lattice of that rank (1: the best) as the command line's CIF file (--cif): the
        cell with its standard uncertainties, the suggested space group, the indexed lines."""
        if not 1 <= rank <= len(self.lattices):
            raise IndexError(f"no lattice of rank {rank}: {len(self.lattices)} found")
        return self._report.cif(rank - 1)

    def _repr_html_(self) -> str:
        return self.to_html()

    def __repr__(self) -> str:
        best = repr(self.lattices[0]) if self.lattices else "no lattice"
        return f"<Result {len(self.lattices)} lattices; best {best}>"


def _option_words(options: dict) -> list:
    known = {name.replace("-", "_"): (name, flag) for name, _, _, flag in _gridex.option_help()}
    words = []
    for key, value in options.items():
        if key not in known:
            raise TypeError(f"index() got an unexpected keyword argument '{key}'")
        name, flag = known[key]
        if value is None:
            continue
        if flag:
            if value:
                words.append("--" + name)
            continue
        if isinstance(value, (list, tuple)):
            value = ",".join(str(v) for v in value)
        words += ["--" + name, str(value)]
    return words


def _peak_text(peaks: Any) -> Tuple[str, str]:
    """The columns and a peak list's text (no header: line n is peak n) for a sequence or array
    of 2θ, or of rows 2θ, error[, intensity]."""
    try:
        import numpy as np

        rows = np.asarray(peaks, dtype=float)
    except ImportError:  # numpy is optional for plain sequences
        rows = None
    if rows is not None:
        if rows.ndim == 1:
            rows = rows.reshape(-1, 1)
        if rows.ndim != 2 or rows.shape[1] not in (1, 2, 3):
            raise ValueError(
                "peaks: expected 2theta values, or rows of 2theta, error[, intensity]; "
                f"got an array of shape {rows.shape}"
            )
        table = rows.tolist()
    else:
        table = [list(r) if isinstance(r, (list, tuple)) else [r] for r in peaks]
    columns = ["two_theta", "error", "intensity"][: len(table[0]) if table else 1]
    lines = [",".join(repr(float(v)) for v in row) for row in table]
    return ",".join(columns), "\n".join(lines) + "\n"


def index(
    peaks: Union[str, "_os.PathLike[str]", Sequence[float], Any],
    wavelength: Union[None, float, str] = None,
    *,
    progress: Optional[Callable[[dict], None]] = None,
    **options: Any,
) -> Result:
    # The docstring is made below from the command line's own option list.
    opts = dict(options)
    if wavelength is not None:
        opts["wavelength"] = wavelength
    words = _option_words(opts)
    if isinstance(peaks, (str, _os.PathLike)):
        return Result(_gridex.run(words, _os.fspath(peaks), None, progress))
    if "columns" in opts:
        raise TypeError("index(): columns is for a file; an array has 2theta, error, intensity")
    columns, text = _peak_text(peaks)
    return Result(_gridex.run(words + ["--columns", columns], "<array>", text, progress))


def _index_doc() -> str:
    lines = [
        "Indexes one powder pattern and returns its Result, lattices best first.",
        "",
        "peaks: a path (a peak list or a classic input data file, read as the command line",
        "    reads it), or a sequence / numpy array of 2θ values (degrees), or an (n, 2) or",
        "    (n, 3) array of 2θ, error[, intensity].",
        "wavelength: Å, or an anode (Cu Co Mo Cr Fe Ag: its Kα1); default Cu Kα1 1.5406 Å,",
        "    or a classic file's own.",
        "progress: a callable given a dict (step, system, volume_range, share, cells,",
        "    seconds) as the search goes; called on the calling thread.",
        "",
        "Options are the command line's, as keyword arguments (dashes as underscores; a list",
        "for a comma-separated value; True for a flag). Each, with its default:",
        "",
    ]
    for name, text, default, flag in _gridex.option_help():
        if name == "wavelength":
            continue
        key = name.replace("-", "_")
        shown = "False" if flag else (default if default else "derived / none")
        lines.append(f"{key} (default {shown}): {text}")
    lines += [
        "",
        "Raises ValueError with the command line's message when an option or the input is",
        "refused; Ctrl-C stops the search and raises KeyboardInterrupt.",
    ]
    return "\n".join(lines)


index.__doc__ = _index_doc()
