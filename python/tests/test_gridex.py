"""The gridex package against the command line: the same results, the same refusals."""

import json
import os
import signal
import subprocess
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import gridex

ROOT = Path(__file__).resolve().parents[2]
DATA = ROOT / "tests" / "data"
LIFEPO4 = DATA / "imperfect" / "lifepo4-impurity2" / "peaks.csv"
CLI = Path(os.environ.get("GRIDEX_INDEX", ROOT / "build" / "gridex-index"))


def cli_json(tmp_path, peaks, *options):
    out = tmp_path / "cli.json"
    subprocess.run([str(CLI), "-q", "--json", str(out), *options, str(peaks)], check=True,
                   stdout=subprocess.DEVNULL)
    return json.loads(out.read_text())


def untimed(report):
    """A report without its clock readings."""
    report = dict(report)
    report.pop("run_time_s")
    report["strategy"] = [{k: v for k, v in s.items() if k != "time_s"}
                          for s in report["strategy"]]
    return report


def lifepo4_rows():
    """The peak list's lines as rows of 2theta, error (the command line's default), intensity."""
    rows = [l.split(",") for l in LIFEPO4.read_text().splitlines() if l and l[0].isdigit()]
    return np.array([[float(t), 0.03, float(i)] for t, i in rows])


def assert_lifepo4_first(result):
    best = result.lattices[0]
    assert best.bravais == "oP"
    assert best.cell[:3] == pytest.approx((10.33, 6.01, 4.79), abs=0.01)
    assert best.cell[3:] == (90.0, 90.0, 90.0)


def test_a_path_ranks_the_true_lattice_first_and_matches_the_command_line(tmp_path):
    result = gridex.index(LIFEPO4)
    assert_lifepo4_first(result)
    assert result.complete
    best = result.lattices[0]
    assert best.system == "orthorhombic" and best.unindexed == 2
    assert best.m20 > 20 and best.f20 > 20
    assert len(best.lines) == len(result.peaks)
    assert all(s > 0 for s in best.sigma[:3])
    refl = best.reflections
    assert refl.hkl.shape == (len(refl), 3) and refl.two_theta.shape == refl.d.shape
    assert np.all(np.diff(refl.two_theta) >= 0)
    assert untimed(json.loads(result.to_json())) == untimed(cli_json(tmp_path, LIFEPO4))


@pytest.mark.parametrize(
    "kind", ["2theta", "2theta+error", "2theta+error+intensity", "list"])
def test_an_array_of_positions_is_indexed_as_the_peak_list(kind):
    rows = lifepo4_rows()
    peaks = {"2theta": rows[:, 0], "2theta+error": rows[:, :2], "2theta+error+intensity": rows,
             "list": rows[:, 0].tolist()}[kind]
    result = gridex.index(peaks, wavelength=1.5406)
    assert_lifepo4_first(result)


def test_options_are_the_command_line_s(tmp_path):
    options = dict(max_unindexed=1, zero_shift=0.05, systems=["orthorhombic", "tetragonal"],
                   threads=2, max_edge=12, first_range=True)
    result = gridex.index(LIFEPO4, wavelength="Cu", **options)
    words = ["--wavelength", "Cu", "--max-unindexed", "1", "--zero-shift", "0.05", "--systems",
             "orthorhombic,tetragonal", "--threads", "2", "--max-edge", "12", "--first-range"]
    assert untimed(result.data) == untimed(cli_json(tmp_path, LIFEPO4, *words))
    given = {s["name"]: s for s in result.settings}
    assert given["max-edge"]["origin"] == "given"
    assert {s["max_unindexed"] for s in result.strategy} == {1}


@pytest.mark.parametrize("call, message", [
    (lambda: gridex.index(np.array([10.0, float("nan"), 30.0]), wavelength=1.5406),
     'line 2, column 1: cannot read "nan"'),
    (lambda: gridex.index([10.0, 20.0]), "at least 5 are needed"),
    (lambda: gridex.index(np.zeros((4, 4))), "got an array of shape (4, 4)"),
    (lambda: gridex.index("no-such-file.csv"), "no-such-file.csv: no such file"),
    (lambda: gridex.index(LIFEPO4, max_unindexed=9), "--max-unindexed: expected 0 to 3, not 9"),
    (lambda: gridex.index(LIFEPO4, systems="cubic,pentagonal"), 'no system "pentagonal"'),
    (lambda: gridex.index(LIFEPO4, wavelength="Xx"), "wavelength"),
    (lambda: gridex.index(LIFEPO4, lines="many"), "--lines"),
])
def test_bad_input_raises_value_error_with_the_command_line_s_message(call, message):
    with pytest.raises(ValueError) as e:
        call()
    assert message in str(e.value)


def test_a_refused_option_says_what_the_command_line_says():
    with pytest.raises(ValueError) as e:
        gridex.index(LIFEPO4, max_unindexed=9)
    cli = subprocess.run([str(CLI), "--max-unindexed", "9", str(LIFEPO4)], capture_output=True,
                         text=True)
    assert cli.returncode == 2
    assert cli.stderr.strip() == "gridex-index: " + str(e.value)


@pytest.mark.parametrize("kwargs", [{"json": "out.json"}, {"maximum_volume": 100},
                                    {"columns": "d"}])
def test_unknown_and_output_options_are_type_errors(kwargs):
    peaks = LIFEPO4 if "columns" not in kwargs else [10, 20, 30, 40, 50]
    with pytest.raises(TypeError):
        gridex.index(peaks, **kwargs)


def test_the_report_renders_inline_and_to_a_file(tmp_path):
    result = gridex.index(LIFEPO4, systems=["orthorhombic"])
    page = result._repr_html_()
    assert page.startswith("<!DOCTYPE html>") and "<svg" in page
    result.write_html(tmp_path / "r.html")
    assert (tmp_path / "r.html").read_text(encoding="utf-8") == page


def test_the_cif_and_the_space_group_hints_are_the_command_line_s(tmp_path):
    result = gridex.index(LIFEPO4)
    out = tmp_path / "cli.cif"
    subprocess.run([str(CLI), "-q", "--cif", str(out), str(LIFEPO4)], check=True,
                   stdout=subprocess.DEVNULL)
    assert result.to_cif() == out.read_text()
    best = result.lattices[0].extinction_candidates[0]
    assert 62 in best["space_groups"] and best["score"] == 0
    with pytest.raises(IndexError):
        result.to_cif(len(result.lattices) + 1)


def test_help_names_every_option_with_its_default():
    doc = gridex.index.__doc__
    for name in ["max_unindexed", "zero_shift", "systems", "threads", "max_volume", "beta",
                 "error (default 0.03)", "first_range (default False)", "progress"]:
        assert name in doc


def test_progress_is_passed_on_and_the_gil_is_released():
    seen = []
    ticks = 0
    done = threading.Event()

    def run():
        seen.append(gridex.index(DATA / "jadeite" / "GRIDEX.DAT", systems=["orthorhombic"],
                                 threads=2, progress=seen.append))
        done.set()

    worker = threading.Thread(target=run)
    worker.start()
    while not done.wait(0.001):
        ticks += 1  # the interpreter runs while the search does
    worker.join()
    assert ticks > 50
    result = seen.pop()
    assert isinstance(result, gridex.Result) and seen
    assert {"step", "system", "volume_range", "share", "cells", "seconds"} <= set(seen[0])


def test_ctrl_c_stops_the_search_and_raises_keyboard_interrupt():
    # This monoclinic search runs for about 12 s on two threads. Ctrl-C is sent once it has
    # shown progress (so that it is sent during the search, however loaded the machine).
    sent = []

    def interrupt(progress):
        if not sent:
            sent.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)

    # Python's own handler, which an interpreter started in the background of a script (as
    # the test runner starts it) does not install: SIGINT is ignored there.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        with pytest.raises(KeyboardInterrupt):
            gridex.index(LIFEPO4, systems=["monoclinic"], max_volume=600, threads=2,
                         progress=interrupt)
    finally:
        signal.signal(signal.SIGINT, previous)
    assert sent and time.monotonic() - sent[0] < 10
    # and the library is fit for the next run
    assert_lifepo4_first(gridex.index(LIFEPO4))
