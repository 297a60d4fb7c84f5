"""Slope and the local window scheme it shares with the other terrain measures; the worker pool."""

import math
import os

import numpy as np
import pytest

import velmora
from conftest import plane, run_python


def interior(a):
    return a[1:-1, 1:-1]


def ring(a):
    return np.concatenate([a[0], a[-1], a[:, 0], a[:, -1]])


def horn_slope(dem, cell):
    """An independent NumPy statement of the Horn slope on interior cells."""
    z = dem
    gx = (z[:-2, 2:] + 2 * z[1:-1, 2:] + z[2:, 2:]) - (z[:-2, :-2] + 2 * z[1:-1, :-2] + z[2:, :-2])
    gy = (z[2:, :-2] + 2 * z[2:, 1:-1] + z[2:, 2:]) - (z[:-2, :-2] + 2 * z[:-2, 1:-1] + z[:-2, 2:])
    d = 8 * abs(cell)
    return np.degrees(np.arctan(np.hypot(gx / d, gy / d)))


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


def test_matches_independent_horn_formula(rough_dem):
    out = velmora.slope(rough_dem, cell_size=2.5)
    np.testing.assert_allclose(interior(out), horn_slope(rough_dem, 2.5), rtol=1e-13, atol=1e-13)


def exact_slope(dem, cell, percent):
    """The slope of each interior cell evaluated step by step in the order that fixes its bits: both sums divided
    separately by 8 |cell|, the squares added north-south first, the percent value through tan(atan(g))."""
    z = dem
    gx = (z[:-2, 2:] + 2.0 * z[1:-1, 2:] + z[2:, 2:]) - (z[:-2, :-2] + 2.0 * z[1:-1, :-2] + z[2:, :-2])
    gy = (z[2:, :-2] + 2.0 * z[2:, 1:-1] + z[2:, 2:]) - (z[:-2, :-2] + 2.0 * z[:-2, 1:-1] + z[:-2, 2:])
    d = 8.0 * abs(cell)
    with np.errstate(all="ignore"):
        dzdx, dzdy = gx / d, gy / d
        g = np.sqrt(dzdy * dzdy + dzdx * dzdx)
    angle = [math.atan(v) for v in g.ravel()]  # the C library's atan, as the module uses
    out = [math.tan(a) * 100.0 if percent else a * 57.29577951308232 for a in angle]
    return np.array(out).reshape(g.shape)


@pytest.mark.parametrize("cell", [2.5, -30.0, 1e-300, 0.0, math.nan, math.inf])
@pytest.mark.parametrize("units", ["degrees", "percent"])
def test_bits_follow_the_order_of_evaluation(rough_dem, cell, units):
    # Degenerate cell sizes are not refused: 0 gives 90 degrees (or tan(pi/2) percent) on slopes and NaN on
    # flat windows, NaN gives NaN everywhere, infinity gives 0.
    dem = rough_dem.copy()
    dem[20:24, 30:34] = 5.0  # flat windows: 0 / 0 when the cell size is 0
    out = velmora.slope(dem, cell, units)
    np.testing.assert_array_equal(interior(out), exact_slope(dem, cell, units == "percent"), strict=True)
    assert np.isnan(ring(out)).all()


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


def test_same_bits_at_any_thread_count(tmp_path):
    path = tmp_path / "dem.npy"
    np.save(path, np.random.default_rng(5).normal(size=(301, 257)).cumsum(axis=0))
    code = f"import numpy as np, velmora; print(velmora.slope(np.load({str(path)!r}), 3.0).tobytes().hex())"
    outs = {n: run_python(code, {"RAYON_NUM_THREADS": n}) for n in ("1", "3", "8")}
    for out in outs.values():
        assert out.returncode == 0, out.stderr
    assert outs["1"].stdout == outs["3"].stdout == outs["8"].stdout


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
