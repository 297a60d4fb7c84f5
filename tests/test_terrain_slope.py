"""Slope and the local window scheme it shares with the other terrain measures; the worker pool."""

import math
import os

import numpy as np
import pytest

import velmora
from conftest import interior, plane, ring, run_python
from oracles import assert_same_bits
from oracles.terrain import slope as slope_oracle


@pytest.mark.parametrize("east, south", [(1, 0), (-1, 0), (0, 1), (0, -1), (1, 1), (-1, 1)])
def test_planes(east, south):
    dem = plane(6, 7, east, south)
    out = velmora.slope(dem)
    expected = np.degrees(np.arctan(np.hypot(east, south)))
    np.testing.assert_allclose(interior(out), expected, rtol=1e-12)
    assert np.isnan(ring(out)).all()


def test_units_and_cell_size():
    dem = plane(5, 5, 30.0)
    for cell in (30.0, -30.0):
        np.testing.assert_allclose(interior(velmora.slope(dem, cell_size=cell)), 45.0, rtol=1e-12)
    np.testing.assert_allclose(interior(velmora.slope(plane(5, 5, 1.0), units="percent")), 100.0, rtol=1e-12)
    np.testing.assert_array_equal(velmora.slope(dem, 30.0, "pct"), velmora.slope(dem, 30.0, "percent"))
    for other in ("Percent", "radians", "degrees", ""):
        np.testing.assert_array_equal(velmora.slope(dem, 30.0, other), velmora.slope(dem, 30.0))
    assert (interior(velmora.slope(np.full((4, 4), 5.0))) == 0).all()


@pytest.mark.parametrize("cell", [2.5, -30.0, 1e-300, 0.0, math.nan, math.inf])
@pytest.mark.parametrize("units", ["degrees", "percent"])
def test_bits_follow_the_order_of_evaluation(rough_dem, cell, units):
    # Degenerate cell sizes are not refused: 0 gives 90 degrees (or tan(pi/2) percent) on slopes and NaN on
    # flat windows, NaN gives NaN everywhere, infinity gives 0.
    dem = rough_dem.copy()
    dem[20:24, 30:34] = 5.0  # flat windows: 0 / 0 when the cell size is 0
    dem[40, 10] = np.nan
    assert_same_bits(velmora.slope(dem, cell, units), slope_oracle(dem, cell, units))


def test_nan_spreads_to_the_window_only():
    dem = plane(7, 7, 1.0)
    dem[3, 3] = np.nan
    out = velmora.slope(dem)
    nan = np.isnan(out)
    expected = np.ones_like(nan)
    expected[1:-1, 1:-1] = False
    expected[2:5, 2:5] = True
    np.testing.assert_array_equal(nan, expected)


def test_small_rasters():
    for shape in ((2, 5), (5, 2), (1, 1)):
        assert np.isnan(velmora.slope(np.ones(shape))).all()
    out = velmora.slope(plane(3, 3, 1.0))
    assert np.isnan(out).sum() == 8 and abs(out[1, 1] - 45.0) < 1e-12


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_forked_child_gets_a_fresh_pool():
    code = (
        "import os, numpy as np, velmora, warnings\n"
        "warnings.simplefilter('ignore')\n"
        "dem = np.random.default_rng(0).random((500, 400))\n"
        "parent = velmora.slope(dem)\n"
        "pid = os.fork()\n"
        "if pid == 0:\n"
        "    ok = np.array_equal(velmora.slope(dem), parent, equal_nan=True)\n"
        "    os._exit(0 if ok else 3)\n"
        "_, status = os.waitpid(pid, 0)\n"
        "print(os.waitstatus_to_exitcode(status))\n"
    )
    out = run_python(code, {"RAYON_NUM_THREADS": "4"}, timeout=60)
    assert out.stdout.strip() == "0", out.stderr
