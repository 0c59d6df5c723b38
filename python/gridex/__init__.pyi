# Type stubs of the gridex package (python/gridex/__init__.py).
import os
from typing import Any, Callable, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

Cell = Tuple[float, float, float, float, float, float]  # a, b, c (Å), alpha, beta, gamma (deg)

class Line:
    number: int
    indexed: bool
    hkl: Tuple[int, int, int]
    two_theta_obs: float
    two_theta_calc: float
    d_obs: float
    d_calc: float
    multiplicity: int

class Reflections:
    hkl: npt.NDArray[np.int_]  # (n, 3)
    two_theta: npt.NDArray[np.float64]  # degrees
    d: npt.NDArray[np.float64]  # Å
    def __len__(self) -> int: ...

class Lattice:
    data: dict
    rank: int
    bravais: str  # aP mP mC oP oC oI oF tP tI hP hR cP cI cF
    centring: str
    system: str
    cell: Cell
    sigma: Cell
    reduced_cell: Cell
    conventional_cell: Cell
    volume: float  # Å³, of the cell shown
    primitive_volume: float
    m20: float
    f20: float
    figure_lines: int
    unindexed: int
    zero_shift: float  # degrees 2θ
    zero_shift_sigma: float
    note: str
    related_to: Optional[int]
    relation: Optional[str]
    lines: list[Line]
    extinction_candidates: list[dict]
    @property
    def reflections(self) -> Reflections: ...

class Result:
    data: dict
    lattices: list[Lattice]
    settings: list[dict]
    strategy: list[dict]
    peaks: list[dict]
    notes: list[str]
    complete: bool
    wavelength: float
    def to_json(self) -> str: ...
    def to_html(self) -> str: ...
    def write_html(self, path: Union[str, os.PathLike[str]]) -> None: ...
    def to_cif(self, rank: int = 1) -> str: ...
    def _repr_html_(self) -> str: ...

def index(
    peaks: Union[str, os.PathLike[str], Sequence[float], Sequence[Sequence[float]], npt.ArrayLike],
    wavelength: Union[None, float, str] = None,
    *,
    progress: Optional[Callable[[dict], None]] = None,
    columns: Optional[str] = None,
    error: Optional[float] = None,
    lines: Optional[int] = None,
    formula_weight: Optional[float] = None,
    density: Optional[float] = None,
    density_error: Optional[float] = None,
    max_edge: Optional[float] = None,
    min_edge: Optional[float] = None,
    max_volume: Optional[float] = None,
    beta: Union[None, str, Tuple[float, float]] = None,
    systems: Union[None, str, Sequence[str]] = None,
    first_range: bool = False,
    max_unindexed: Optional[int] = None,
    zero_shift: Optional[float] = None,
    threads: Optional[int] = None,
    **options: Any,
) -> Result: ...
