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
@pytest.mark.parametrize("shape", [(6, 7), (3, 3)])
def test_planes(east, south, shape):
    out = velmora.slope(plane(*shape, east, south))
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


# ---------------------------------------------------------------- the 3 x 3 window scheme

# Every measure on the 3 x 3 window: the cells of the outer ring and every cell whose window holds NaN take the
# measure's fill value; all others a value of their own. name -> (call(dem, cell_size), fill)
WINDOW3 = {
    "slope": (velmora.slope, math.nan),
    "aspect_degrees": (velmora.aspect_degrees, -1.0),
    "northness_compute": (velmora.northness_compute, math.nan),
    "eastness_compute": (velmora.eastness_compute, math.nan),
    "hillshade_compute": (velmora.hillshade_compute, 0.0),
    "multidirectional_hillshade": (velmora.multidirectional_hillshade, 0.0),
    "surface_area_ratio_compute": (velmora.surface_area_ratio_compute, math.nan),
    "curvature_compute general": (lambda d, cell: velmora.curvature_compute(d, cell), math.nan),
    "curvature_compute profile": (lambda d, cell: velmora.curvature_compute(d, cell, "profile"), math.nan),
    "curvature_compute plan": (lambda d, cell: velmora.curvature_compute(d, cell, "plan"), math.nan),
    "advanced_curvature rotor": (lambda d, cell: velmora.advanced_curvature(d, cell, "rotor"), math.nan),
    "advanced_curvature ring_kr": (lambda d, cell: velmora.advanced_curvature(d, cell, "ring_kr"), math.nan),
    "shape_index_compute": (velmora.shape_index_compute, math.nan),
    "curvedness_compute": (velmora.curvedness_compute, math.nan),
    "accumulation_zones_compute": (velmora.accumulation_zones_compute, math.nan),
}


def tilted_bowl(rows, cols):
    """Curved and sloping everywhere, lit from the default sun: no measure takes its fill value by chance."""
    r, c = np.mgrid[0:rows, 0:cols].astype(np.float64)
    return np.ascontiguousarray(-1.1 * c + 0.4 * r + 0.05 * r * r + 0.08 * (c - 3) ** 2)


def is_fill(values, fill):
    return np.isnan(values) if math.isnan(fill) else values == fill


@pytest.mark.parametrize("name", WINDOW3)
def test_window_scheme(name):
    fn, fill = WINDOW3[name]
    for shape in ((0, 5), (5, 0), (1, 1), (2, 5), (5, 2), (3, 3), (6, 7)):
        out = fn(tilted_bowl(*shape), 1.0)
        assert out.shape == shape and out.dtype == np.float64
        expected = np.ones(shape, bool)
        expected[1:-1, 1:-1] = False
        np.testing.assert_array_equal(is_fill(out, fill), expected, err_msg=str(shape))
    dem = tilted_bowl(8, 9)
    dem[4, 5] = np.nan  # blanks its own window and no other cell
    expected = np.ones(dem.shape, bool)
    expected[1:-1, 1:-1] = False
    expected[3:6, 4:7] = True
    np.testing.assert_array_equal(is_fill(fn(dem, 1.0), fill), expected)
    # Only the size of a cell counts, not its sign.
    dem = tilted_bowl(7, 8) * 1e3
    assert_same_bits(fn(dem, -3.0), fn(dem, 3.0))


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
