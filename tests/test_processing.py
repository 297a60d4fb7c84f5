"""Surface processing: MRVBF and MRRTF, valley depth, Gaussian and feature-preserving smoothing, cost distance."""

import json
import math
import time

import numpy as np
import pytest

import velmora
from conftest import interrupt_child, plane, rewritten, run_python
from oracles import processing as oracle

NAN = np.nan
SQRT2 = 1.4142135623730951


def _seconds(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def _rough(shape, seed, holes=0.0):
    rng = np.random.default_rng(seed)
    dem = np.cumsum(np.cumsum(rng.normal(size=shape), axis=0), axis=1)
    dem[rng.random(shape) < holes] = np.nan
    return np.ascontiguousarray(dem)


# ---------------------------------------------------------------- valley depth


def _raised(v):
    dem = np.zeros((7, 7))
    dem[3, 3] = v
    return dem


def _ring():
    """A closed rim 10 high around a floor at 2, on a plain at 0."""
    dem = np.zeros((9, 9))
    dem[2:7, 2:7] = 10.0
    dem[3:6, 3:6] = 2.0
    return dem


@pytest.mark.parametrize(
    "dem, expected",
    [
        (_raised(4.5), _raised(4.5)),
        (_raised(-4.5), np.zeros((7, 7))),
        (plane(6, 8, east=1.5, south=-0.5), np.zeros((6, 8))),
        (_ring(), _ring()),  # rim 10 above the plain, floor 2 above it
    ],
    ids=["raised cell", "pit", "tilted plane", "closed rim"],
)
def test_valley_depth_shapes(dem, expected):
    np.testing.assert_array_equal(velmora.valley_depth_compute(dem), expected)


def test_valley_depth_nan_cells():
    dem = np.zeros((7, 7))
    dem[2:5, 2:5] = np.nan
    dem[3, 3] = 1.0  # valid and walled in by NaN: it drains into the NaN cells
    dem[0, 4] = np.nan
    out = velmora.valley_depth_compute(dem)
    np.testing.assert_array_equal(out, np.where(np.isnan(dem), np.nan, 0.0))
    for row, col in ((0, 2), (2, 2)):  # one valid cell, on the ring or inside
        single = np.full((5, 5), np.nan)
        single[row, col] = 7.0
        np.testing.assert_array_equal(velmora.valley_depth_compute(single) == 0.0, ~np.isnan(single))
    # A plateau 4 above a plain has depth 4; a NaN cell at its corner is an outlet for the inverted flood.
    plateau = np.zeros((7, 8))
    plateau[2:5, 2:6] = 4.0
    assert (velmora.valley_depth_compute(plateau)[2:5, 2:6] == 4.0).all()
    plateau[1, 1] = np.nan
    np.testing.assert_array_equal(velmora.valley_depth_compute(plateau), np.where(np.isnan(plateau), np.nan, 0.0))


@pytest.mark.parametrize(
    "dem", [np.full((4, 4), np.nan), np.zeros((0, 3)), np.array([[1.0, np.inf], [0.0, 2.0]]), np.full((2, 2), -np.inf)]
)
def test_valley_depth_without_valid_elevation_fails(dem):
    with pytest.raises(ValueError, match="^DEM contains no valid elevation data$"):
        velmora.valley_depth_compute(dem)


# ---------------------------------------------------------------- Gaussian smoothing


@pytest.mark.parametrize(
    "sigma, radius, s",
    [(1.0, 3, 1.0), (0.2, 1, 0.2), (0.0, 1, 0.5), (-3.0, 1, 0.5), (2.5, 8, 2.5)],
)
def test_gaussian_is_two_normalised_passes(sigma, radius, s):
    scattered = _rough((23, 31), 3, holes=0.08)
    two_rows = _rough((23, 31), 3)  # most windows meet no NaN
    two_rows[[4, 15], [9, 20]] = np.nan
    for dem in (scattered, two_rows):
        expected = oracle.gaussian_smoothing(dem, radius, s)
        np.testing.assert_allclose(velmora.gaussian_smoothing_compute(dem, 30.0, sigma), expected, rtol=1e-13, atol=0)


@pytest.mark.parametrize("shape", [(1, 17), (17, 1), (2, 3)])
def test_gaussian_thin_grids(shape):
    dem = _rough(shape, 5)
    np.testing.assert_allclose(velmora.gaussian_smoothing_compute(dem), oracle.gaussian_smoothing(dem, 3, 1.0), rtol=1e-13)


def test_gaussian_constant_stays_constant_and_nan_sigma_spoils_all():
    np.testing.assert_allclose(velmora.gaussian_smoothing_compute(np.full((9, 12), 7.25), sigma=1.7), 7.25, rtol=1e-15)
    assert np.isnan(velmora.gaussian_smoothing_compute(_rough((5, 6), 1), sigma=np.nan)).all()


def test_gaussian_tiny_sigma_is_the_identity():
    dem = _rough((8, 9), 4, holes=0.1)
    for sigma in (1e-100, 1e-170, 5e-324):
        np.testing.assert_array_equal(velmora.gaussian_smoothing_compute(dem, sigma=sigma), dem)


@pytest.mark.parametrize("sigma", [1e6, 1e300, np.inf])
def test_gaussian_huge_sigma_uses_the_offsets_that_land(sigma):
    # Every offset beyond the grid's longer side is dropped; the result is that of a radius just covering it.
    dem = _rough((11, 14), 6, holes=0.1)
    expected = oracle.gaussian_smoothing(dem, 20, sigma)
    np.testing.assert_allclose(velmora.gaussian_smoothing_compute(dem, sigma=sigma), expected, rtol=1e-13)


# ---------------------------------------------------------------- feature-preserving smoothing


@pytest.mark.parametrize(
    "shape, iterations, threshold, cs",
    [((12, 15), 1, 15.0, 1.0), ((12, 15), 3, 15.0, 2.0), ((12, 15), 2, 60.0, 0.5), ((12, 15), 1, 0.0, 1.0),
     ((7, 300), 2, 15.0, 1.0)],  # the last one wider than a column tile of the pair weights
)
def test_feature_preserving_matches_the_literal_procedure(shape, iterations, threshold, cs):
    dem = _rough(shape, 8) * 0.3
    dem[shape[0] // 2, 7] = dem[2, min(257, shape[1] - 2)] = np.nan
    out = velmora.feature_preserving_smoothing_compute(dem, cs, iterations, threshold)
    np.testing.assert_allclose(out, oracle.feature_preserving_smoothing(dem, cs, iterations, threshold), rtol=1e-12)
    assert np.array_equal(out[[0, -1]], dem[[0, -1]]) and np.array_equal(out[:, [0, -1]], dem[:, [0, -1]])


def test_feature_preserving_planes_spikes_and_holes():
    tilted = plane(10, 12, east=0.3, south=-0.2)
    np.testing.assert_allclose(velmora.feature_preserving_smoothing_compute(tilted, iterations=5), tilted, atol=1e-12)
    spike = np.zeros((9, 9))
    spike[4, 4] = 1.0
    assert velmora.feature_preserving_smoothing_compute(spike, iterations=1)[4, 4] == 0.0
    hole = np.zeros((9, 9))
    hole[4, 4] = np.nan
    out = velmora.feature_preserving_smoothing_compute(hole, iterations=1)
    assert np.isnan(out).sum() == 5 and np.isnan(out[[3, 4, 4, 5, 4], [4, 3, 5, 4, 4]]).all()
    thin = _rough((2, 9), 2)
    np.testing.assert_array_equal(velmora.feature_preserving_smoothing_compute(thin), thin)


def test_feature_preserving_refusals():
    with pytest.raises(ValueError, match=r"^Algorithm error: Iterations must be > 0$"):
        velmora.feature_preserving_smoothing_compute(np.zeros((5, 5)), iterations=0)
    with pytest.raises(OverflowError):
        velmora.feature_preserving_smoothing_compute(np.zeros((5, 5)), iterations=-1)


def test_feature_preserving_many_iterations_end_or_can_be_interrupted():
    # A level plane is a fixed point: a huge count returns at once.
    flat = np.full((40, 40), 3.0)
    np.testing.assert_array_equal(velmora.feature_preserving_smoothing_compute(flat, iterations=2**62), flat)
    code = """
import numpy as np, velmora
dem = np.cumsum(np.random.default_rng(0).normal(size=(200, 200)), axis=0)
print("start", flush=True)
try:
    velmora.feature_preserving_smoothing_compute(dem, iterations=2**62)
except KeyboardInterrupt:
    print("stopped")
"""
    out, err = interrupt_child(code, timeout=60)
    assert out.strip() == "stopped", err


# ---------------------------------------------------------------- cost distance


def _cost(seed):
    rng = np.random.default_rng(seed)
    cost = rng.uniform(0.0, 5.0, size=(17, 23))
    cost[rng.random(cost.shape) < 0.1] = -1.0
    cost[rng.random(cost.shape) < 0.05] = np.nan
    cost[rng.random(cost.shape) < 0.1] = 0.0
    return cost


@pytest.mark.parametrize("seed, source", [(1, (8, 11)), (2, (0, 0)), (3, (16, 22)), (4, (3, 20))])
def test_cost_distance_matches_dijkstra(seed, source):
    cost = _cost(seed)
    cost[source] = 1.0
    out = velmora.cost_distance_compute(cost, 30.0, *source)
    np.testing.assert_allclose(out, oracle.cost_distance(cost, *source), rtol=1e-14, atol=0)


def test_cost_distance_uniform_cost_steps():
    out = velmora.cost_distance_compute(np.ones((5, 5)), 1.0, 2, 2)
    assert (out[2, 2], out[1, 2], out[2, 3], out[1, 1], out[3, 3]) == (0.0, 1.0, 1.0, SQRT2, SQRT2)
    assert out[0, 3] == 1.0 + SQRT2
    assert (velmora.cost_distance_compute(np.zeros((4, 6)), 1.0, 1, 1) == 0.0).all()


@pytest.mark.parametrize("wall", [-1.0, np.nan])
def test_cost_distance_barriers(wall):
    cost = np.ones((6, 5))
    cost[3] = wall
    out = velmora.cost_distance_compute(cost, 1.0, 0, 2)
    assert np.isnan(out[3:]).all() and not np.isnan(out[:3]).any()
    diagonal = np.ones((4, 4))
    diagonal[[0, 1], [1, 0]] = wall  # touches only at a corner: the diagonal step passes
    assert velmora.cost_distance_compute(diagonal, 1.0, 0, 0)[1, 1] == SQRT2


def test_cost_distance_odd_sources():
    assert np.isnan(velmora.cost_distance_compute(np.ones((3, 4)), 1.0, 3, 0)).all()
    assert np.isnan(velmora.cost_distance_compute(np.ones((3, 4)), 1.0, 0, 99)).all()
    on_nan = np.ones((3, 4))
    on_nan[1, 1] = np.nan
    out = velmora.cost_distance_compute(on_nan, 1.0, 1, 1)
    assert out[1, 1] == 0.0 and np.isnan(out).sum() == 11
    negative = np.ones((3, 3))
    negative[1, 1] = -3.0
    out = velmora.cost_distance_compute(negative, 1.0, 1, 1)
    assert out[1, 0] == -1.0 and out[0, 0] == -SQRT2


# Calls in a child, since a search that loses its bound takes minutes and gigabytes, while another process
# rewrites the costs with values of either sign spread over twenty decades, and NaN; the source keeps cost 1.
_COST_CALLS = r"""
import json, time
import numpy as np
import velmora
cost = np.load({path!r}, mmap_mode="r")
calls = []
end = time.monotonic() + 1.5
while time.monotonic() < end:
    t = time.perf_counter()
    out = velmora.cost_distance_compute(cost, 1.0, 500, 500)
    calls.append((time.perf_counter() - t, float(np.nanmin(out))))
print(json.dumps(calls))
"""


def test_cost_distance_while_another_process_writes_the_costs(tmp_path):
    rng = np.random.default_rng(7)
    blocks = []
    for _ in range(4):
        b = rng.uniform(-1.0, 1.0, (1000, 1000)) * 10.0 ** rng.uniform(0.0, 20.0, (1000, 1000))
        b[rng.random(b.shape) < 0.05] = np.nan
        b[500, 500] = 1.0
        blocks.append(b)
    alone = min(_seconds(lambda: velmora.cost_distance_compute(blocks[0], 1.0, 500, 500)) for _ in range(2))
    path = tmp_path / "cost.npy"
    with rewritten(path, blocks, 3.0):
        child = run_python(_COST_CALLS.format(path=str(path)), timeout=300)
    assert child.returncode == 0, child.stderr
    calls = json.loads(child.stdout)
    # Each call ends in about its usual time (a generous bound: the machine is shared), and every step it took
    # added a cost that was non-negative when read.
    assert all(seconds < 20 * alone + 2.0 for seconds, _ in calls), (alone, calls)
    assert all(least >= 0.0 for _, least in calls), calls


# ---------------------------------------------------------------- MRVBF and MRRTF


def test_mrvbf_matches_the_literal_procedure():
    dem = _rough((26, 30), 9, holes=0.03) * 0.2
    valley, ridge = velmora.mrvbf_compute(dem, 2.0)
    expected_valley, expected_ridge = oracle.mrvbf(dem, 2.0)
    np.testing.assert_allclose(valley, expected_valley, rtol=1e-13)
    np.testing.assert_allclose(ridge, expected_ridge, rtol=1e-13)
    assert valley.max() > 1.0 and ridge.max() > 1.0


def test_mrvbf_flat_valley_floor():
    # A flat floor 20 cells wide between hillsides rising at 30 %, with a level top on either side.
    x = np.abs(np.arange(96) - 47.5)
    profile = np.clip(x - 10.0, 0.0, 30.0) * 0.3
    dem = np.tile(profile, (64, 1))
    valley, ridge = velmora.mrvbf_compute(dem, 1.0)
    floor, sides, tops = valley[10:-10, 42:54], valley[10:-10, 62:66], ridge[10:-10, 90:95]
    assert (floor > 3.0).all() and (floor <= 3.5).all()
    assert (sides == 0.0).all()
    assert (ridge[10:-10, 42:54] == 0.0).all() and (tops > 1.0).all()


@pytest.mark.parametrize(
    "dem, valley, ridge",
    [
        (np.full((6, 7), 2.0), 3.5, 0.0),  # interior only; the ring stays 0
        (np.arange(12.0).reshape(2, 6), 0.0, 0.0),
        (np.full((5, 5), np.nan), 0.0, 0.0),
    ],
    ids=["constant", "two rows", "all NaN"],
)
def test_mrvbf_small_and_degenerate(dem, valley, ridge):
    v, r = velmora.mrvbf_compute(dem)
    assert isinstance(v, np.ndarray) and v.shape == dem.shape
    inner = (slice(1, -1), slice(1, -1))
    assert (v[inner] == valley).all() and (r[inner] == ridge).all()
    for out in (v, r):
        assert not np.isnan(out).any()
        assert (out[[0, -1]] == 0).all() and (out[:, [0, -1]] == 0).all()


def test_mrvbf_nan_cell_joins_after_smoothing():
    dem = np.full((20, 20), 1.0)
    dem[10, 10] = np.nan
    valley, _ = velmora.mrvbf_compute(dem)
    assert valley[10, 10] == 3.5 and math.isclose(valley[9, 9], 3.5)
