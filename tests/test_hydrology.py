"""D8 hydrology: depression filling, directions, accumulation, the chained TWI/HAND/stream products,
watersheds, Strahler order and flow path length."""

import math

import numpy as np
import pytest

import velmora
from conftest import plane, rewritten, run_python
from oracles import assert_same_bits
from oracles.hydrology import D8, SQRT2, breach, downstream, flood, hand, sweep_fill, walk_length
from oracles.terrain import slope


def test_argument_order_and_array_checks():
    dem = np.ones((4, 4))
    # every argument is converted before any array becomes a raster
    with pytest.raises(TypeError, match="argument 'threshold'"):
        velmora.stream_network_compute(dem.T[:, ::2], 1.0, None)
    with pytest.raises(ValueError, match="^array must be contiguous C-order$"):
        velmora.hand_compute(dem[:, ::2])
    with pytest.raises(TypeError, match="argument 'stream_mask'"):
        velmora.strahler_order_compute(np.zeros((2, 2), np.uint8), np.zeros((2, 2)))
    with pytest.raises(TypeError, match="argument 'dem'"):
        velmora.flow_direction_d8(np.zeros((3, 3), np.uint8))


# ---------------------------------------------------------------------------------------------------------
# Depression filling


def maze(n, seed):
    """A DEM of corridors at height 1 between walls at 10, one exit in the border: a winding path that the
    sweeps need many passes to follow."""
    rng = np.random.default_rng(seed)
    dem = np.full((n, n), 10.0)
    stack, seen = [(1, 1)], {(1, 1)}
    dem[1, 1] = 1.0
    while stack:
        r, c = stack[-1]
        options = [(r + dr, c + dc, dr, dc) for dr, dc in ((0, 2), (2, 0), (0, -2), (-2, 0))
                   if 0 < r + dr < n - 1 and 0 < c + dc < n - 1 and (r + dr, c + dc) not in seen]
        if not options:
            stack.pop()
            continue
        nr, nc, dr, dc = options[rng.integers(len(options))]
        dem[r + dr // 2, c + dc // 2] = 1.0
        dem[nr, nc] = 1.0
        seen.add((nr, nc))
        stack.append((nr, nc))
    dem[n - 2, n - 1] = 0.0  # the exit
    dem += rng.uniform(0, 0.5, size=dem.shape).round(1)  # ripples along the corridors
    return dem


def fill_cases():
    rng = np.random.default_rng(7)
    cases = []
    for i in range(40):
        rows, cols = rng.integers(3, 11, size=2)
        dem = rng.uniform(0, 20, size=(rows, cols))
        if i % 3 == 0:
            dem = dem.round()  # ties and flats
        if i % 4 == 1:
            dem[rng.random(dem.shape) < 0.15] = np.nan
        cases.append((f"random{i}", dem, [1.0, 30.0, -2.5][i % 3]))
    for i in range(4):
        cases.append((f"maze{i}", maze(15 + 2 * i, i), 1.0))
    flat = np.full((9, 12), 5.0)
    cases.append(("flat", flat, 1.0))
    pit = np.full((8, 8), 5.0)
    pit[1:-1, 1:-1] = 1.0
    pit[0, 3] = -np.inf  # an outlet at minus infinity
    cases.append(("basin with -inf outlet", pit, 10.0))
    cases.append(("zero cell size", rng.uniform(0, 5, size=(7, 9)).round(), 0.0))
    zeros = rng.choice([-0.0, 0.0, 1.0, -1.0], size=(8, 9))
    cases.append(("signed zeros", zeros, 0.0))
    cases.append(("infinite cell size", pit, np.inf))
    cases.append(("NaN cell size", rng.uniform(0, 5, size=(6, 6)), np.nan))
    pocked = rng.uniform(0, 20, size=(12, 14)).round()
    pocked[3:6, 4:9] = np.nan  # pits walled in by NaN drain into it
    pocked[8, 2] = np.nan
    cases.append(("NaN pockets", pocked, 90.0))
    return cases


@pytest.mark.parametrize("name, dem, cell", fill_cases(), ids=[c[0] for c in fill_cases()])
def test_fill_equals_the_sweeps(name, dem, cell):
    # the rise is 0.01 per edge step in elevation units, whatever the cell size
    assert_same_bits(velmora.fill_depressions(dem, cell), sweep_fill(dem))


def test_fill_small_examples():
    ring = np.full((3, 3), 10.0)
    ring[1, 1] = 5.0
    for cell in (1.0, 30.0, -30.0, 0.0, 1e-9):
        out = velmora.fill_depressions(ring, cell)
        assert out[1, 1] == 10.0 + 0.01
        np.testing.assert_array_equal(np.delete(out.ravel(), 4), 10.0)
    corner = np.full((3, 3), 10.0)
    corner[1, 1] = 5.0
    corner[[0, 1, 1, 2], [1, 0, 2, 1]] = 20.0  # only the corners drain: one diagonal step
    assert velmora.fill_depressions(corner, 90.0)[1, 1] == 10.0 + 0.01 * SQRT2
    channel = np.array([[10] * 5, [10, 5, 5, 5, 4], [10] * 5], dtype=np.float64)
    np.testing.assert_array_equal(velmora.fill_depressions(channel)[1], [10, 5.02, 5.01, 5, 4])


def test_fill_leaves_draining_dems_and_thin_rasters_alone():
    slope = plane(6, 7, 1.0, 0.5)  # drains to the west and north borders
    np.testing.assert_array_equal(velmora.fill_depressions(slope), slope)
    for shape in ((1, 6), (2, 6), (6, 2), (0, 4)):
        dem = np.random.default_rng(1).uniform(size=shape)
        dem[0:1, 0:1] = np.nan
        out = velmora.fill_depressions(dem)
        assert out.shape == shape
        np.testing.assert_array_equal(out, dem)


def test_fill_drains_into_nan_cells():
    dem = np.full((7, 7), 3.0)
    dem[1:6, 1:6] = np.nan
    dem[2:5, 2:5] = 1.0  # valid cells behind a ring of NaN: the eight beside it are outlets
    dem[0, 0] = 0.5      # border cells are never raised
    expected = dem.copy()
    expected[3, 3] = 1.0 + 0.01  # the middle cell of the flat slopes to them
    np.testing.assert_array_equal(velmora.fill_depressions(dem), expected)
    hole = np.full((7, 7), 3.0)
    hole[1:6, 1:6] = 1.0  # a basin below its rim with a NaN cell in the middle: it drains into the NaN cell
    hole[3, 3] = np.nan
    hole[1, 1] = 0.5
    out = velmora.fill_depressions(hole)
    assert_same_bits(out, sweep_fill(hole))
    assert (out[2:5, 2:5][[0, 0, 0, 1, 1, 2, 2, 2], [0, 1, 2, 0, 2, 0, 1, 2]] == 1.0).all()  # the outlets
    assert out[1, 1] == 1.0 + 0.01 * SQRT2 and out[1, 3] == 1.0 + 0.01  # one step from an outlet
    assert (out[0] == 3.0).all() and np.nanmax(out[1:6, 1:6]) < 1.03


def test_fill_with_huge_values():
    # Valid cells at +inf or near the largest double keep their values and count as outlets' neighbours like
    # any other: a cell walled in by them spills over them.
    dem = np.full((5, 5), 2.0)
    dem[2, 2] = 1.0
    dem[1, 1] = np.inf
    dem[3, 3] = 1e308
    out = velmora.fill_depressions(dem)
    assert out[1, 1] == np.inf and out[3, 3] == 1e308
    assert_same_bits(out, sweep_fill(dem))
    assert out[2, 2] == 2.0 + 0.01 + 0.01
    for wall in (1e308, np.inf):
        walled = np.zeros((5, 5))
        walled[1:4, 1:4] = wall
        walled[2, 2] = 7.0
        out = velmora.fill_depressions(walled)
        assert out[2, 2] == wall + 0.01 and np.isfinite(out[2, 2]) == np.isfinite(wall)
        assert_same_bits(out, sweep_fill(walled))


# ---------------------------------------------------------------------------------------------------------
# DEMs with no-data around them: a basin clipped to its outline and a coast whose sea is masked


def clipped_basin():
    """A valley falling south with rough ground, NaN outside an ellipse that nowhere reaches the grid's border."""
    rng = np.random.default_rng(21)
    r, c = np.mgrid[0:48, 0:40].astype(np.float64)
    dem = 1.5 * np.abs(c - 19.5) + 0.4 * (47 - r) + rng.uniform(0, 1.0, size=r.shape)
    dem[((r - 24) / 22) ** 2 + ((c - 19.5) / 17) ** 2 > 1] = np.nan
    return dem


def test_clipped_basin_drains_through_its_outline():
    dem = clipped_basin()
    valid = ~np.isnan(dem)
    filled = velmora.fill_depressions(dem, 90.0)
    assert_same_bits(filled, sweep_fill(dem))
    assert np.nanmax(filled) < 40 and (filled - dem)[valid].max() < 1  # only the rough ground's pits are raised
    assert_same_bits(velmora.priority_flood_fill(dem, 90.0), flood(dem, np.full(dem.shape, np.nan), 1e-5))
    assert_same_bits(velmora.priority_flood_flat_compute(dem), flood(dem, np.full(dem.shape, np.nan), 0.0))
    assert_same_bits(velmora.breach_fill(dem), breach(dem))
    # the whole basin leaves at its southern tip, and every cell's path meets the river
    acc = velmora.flow_accumulation_d8(velmora.flow_direction_d8(filled))
    assert acc.max() == valid.sum() - 1 and np.unravel_index(acc.argmax(), acc.shape)[0] == 45
    streams = velmora.stream_network_compute(dem, 90.0, 50.0)
    assert 40 <= streams.sum() <= 60 and (streams[:, 17:23].sum(axis=1) >= 1)[10:45].all()
    hand_out = velmora.hand_compute(dem, 90.0, 50.0)
    np.testing.assert_array_equal(np.isfinite(hand_out), valid)
    for fn in (velmora.flow_accumulation_mfd_compute, velmora.flow_accumulation_adaptive_mfd,
               velmora.flow_accumulation_tfga_compute):
        out = fn(dem, 90.0)
        assert out.max() == pytest.approx(valid.sum() - 1, rel=1e-12), fn.__name__
    twi = velmora.twi_compute(dem, 90.0)
    assert np.isfinite(twi).sum() > 0.8 * valid.sum()  # NaN only where the slope is (beside NaN cells)


def test_masked_coast_drains_into_the_sea():
    # Land rising 0.5 per cell from a sea of NaN, walled by cliffs at the northern and southern borders: before
    # the land could drain only over the border, it would have been raised by metres.
    rows, cols = 30, 40
    c = np.arange(cols, dtype=np.float64)
    coast = np.tile(np.where(c < 12, np.nan, (c - 11) * 0.5), (rows, 1))
    coast[[0, -1], 12:] = 50.0
    for fn in (velmora.fill_depressions, velmora.priority_flood_fill, velmora.priority_flood_flat_compute,
               velmora.breach_fill):
        assert_same_bits(fn(coast, 30.0), coast)
    fdir = velmora.flow_direction_d8(velmora.fill_depressions(coast))
    assert (fdir[2:-2, 13:] == 5).all() and (fdir[1:-1, 12] == 0).all()  # west, into the coastal cells
    coast[15, 20] = -5.0  # a pit on land spills over its lowest neighbour only
    assert velmora.fill_depressions(coast)[15, 20] == (19 - 11) * 0.5 + 0.01
    assert velmora.priority_flood_flat_compute(coast)[15, 20] == (19 - 11) * 0.5


# ---------------------------------------------------------------------------------------------------------
# D8 flow direction


@pytest.mark.parametrize("code", range(1, 9))
def test_direction_on_planes(code):
    dr, dc, _ = D8[code - 1]
    r, c = np.mgrid[0:6, 0:7]
    dem = -(dr * r + dc * c).astype(np.float64) * 3.0
    out = velmora.flow_direction_d8(dem, 3.0)
    assert out.dtype == np.uint8 and out.shape == dem.shape
    assert (out[1:-1, 1:-1] == code).all()


def test_direction_edges_ties_and_invalid_cells():
    east = plane(4, 5, -1.0)
    out = velmora.flow_direction_d8(east)
    assert (out[:, :-1] == 1).all() and (out[:, -1] == 0).all()
    np.testing.assert_array_equal(velmora.flow_direction_d8(east, -1.0), out)
    # Equal steepest drops: the earliest neighbour in the D8 order wins (corners sit sqrt(2) lower, so their
    # drop per unit distance equals the edge neighbours' drop of 1 exactly).
    ties = [([(0, 1), (1, 0)], 1), ([(-1, 0), (0, -1)], 3), ([(1, 0), (0, -1)], 5), ([(1, 1), (-1, 1)], 2),
            ([(1, 1), (1, -1)], 6)]
    for lower, expected in ties:
        dem = np.full((3, 3), 10.0)
        for dr, dc in lower:
            dem[1 + dr, 1 + dc] = 9.0 if dr == 0 or dc == 0 else 10.0 - SQRT2
        assert velmora.flow_direction_d8(dem)[1, 1] == expected, lower
    assert (velmora.flow_direction_d8(np.full((4, 4), 2.0)) == 0).all()
    pit = np.full((3, 3), 5.0)
    pit[1, 1] = 1.0
    assert velmora.flow_direction_d8(pit)[1, 1] == 0
    dem = plane(3, 3, -1.0)
    dem[1, 2] = np.nan  # the east neighbour is ignored; south-east and north-east are equally steep
    out = velmora.flow_direction_d8(dem)
    assert out[1, 2] == 0 and out[1, 1] == 2
    # With a cell size of 0 every positive drop is infinite: the first lower neighbour wins.
    dem = np.array([[9, 0, 9], [9, 5, 4], [9, 9, 9]], dtype=np.float64)
    assert velmora.flow_direction_d8(dem, 0.0)[1, 1] == 1
    assert velmora.flow_direction_d8(dem, 1.0)[1, 1] == 3


# ---------------------------------------------------------------------------------------------------------
# D8 flow accumulation


def test_accumulation_examples():
    np.testing.assert_array_equal(velmora.flow_accumulation_d8(np.ones((1, 5), np.uint8)), [[0, 1, 2, 3, 4]])
    # One path of 200001 cells: the walk down it is long enough to be taken in several pieces.
    long_path = velmora.flow_accumulation_d8(np.ones((1, 200001), np.uint8))
    np.testing.assert_array_equal(long_path[0], np.arange(200001))
    for stop in (0, 9, 255):
        fdir = np.array([[1, 1, stop, 1]], np.uint8)
        np.testing.assert_array_equal(velmora.flow_accumulation_d8(fdir, 30.0), [[0, 1, 2, 0]])
    loop = np.array([[1, 5], [3, 0]], np.uint8)  # a loop of two, and a cell feeding it
    np.testing.assert_array_equal(velmora.flow_accumulation_d8(loop), [[1, 0], [0, 0]])
    assert (velmora.flow_accumulation_d8(np.zeros((3, 4), np.uint8)) == 0).all()
    with pytest.raises(TypeError, match="argument 'fdir'"):
        velmora.flow_accumulation_d8(np.ones((3, 3)))


@pytest.mark.parametrize("seed", range(6))
def test_accumulation_is_conserved(seed):
    rng = np.random.default_rng(seed)
    dem = rng.normal(size=(40, 50)).cumsum(axis=0).cumsum(axis=1)
    if seed % 2:
        dem = dem.round()
    fdir = velmora.flow_direction_d8(velmora.fill_depressions(dem))
    acc = velmora.flow_accumulation_d8(fdir)
    expected = np.zeros_like(acc)
    for r in range(fdir.shape[0]):
        for c in range(fdir.shape[1]):
            t = downstream(fdir, r, c)
            if t is not None:
                expected[t] += acc[r, c] + 1
    np.testing.assert_array_equal(acc, expected)
    assert acc.max() > 100  # filled DEMs drain in long paths


def test_accumulation_ends_when_another_process_changes_the_codes(tmp_path):
    # Loops of two cells (every column 3k + 1 drains east, 3k + 2 back west) beside cells that another process
    # switches between no flow and draining into the loop. A walk that finds such a cell draining after the
    # counts found it not enters a loop whose cells each wait for one upstream only. Calls in a child keep
    # running while the codes change, and each must end: the child's time limit fails the test otherwise.
    column = np.arange(999) % 3
    into_loops = np.where(column == 2, 5, 1).astype(np.uint8)[None, :].repeat(1000, axis=0)
    beside_loops = np.where(column == 0, 0, into_loops).astype(np.uint8)
    for fdir in (into_loops, beside_loops):
        assert velmora.flow_accumulation_d8(fdir).max() == (fdir[0, 0] == 1)  # nothing leaves a loop
    calls = f"""
import time
import numpy as np
import velmora
fdir = np.load({str(tmp_path / "fdir.npy")!r}, mmap_mode="r")
end = time.monotonic() + 1.0
while time.monotonic() < end:
    velmora.flow_accumulation_d8(fdir)
"""
    with rewritten(tmp_path / "fdir.npy", [beside_loops, into_loops], 2.0):
        child = run_python(calls, timeout=60)
    assert child.returncode == 0, child.stderr


# ---------------------------------------------------------------------------------------------------------
# Chained TWI, HAND and stream network


@pytest.fixture
def valley_dem():
    rng = np.random.default_rng(3)
    r, c = np.mgrid[0:30, 0:36].astype(np.float64)
    return 2.0 * np.abs(c - 17.5) + 0.5 * r + rng.uniform(0, 1.5, size=r.shape)


def test_chains_equal_their_composition(valley_dem):
    dem = valley_dem.copy()
    dem[5, 7] = np.nan
    cell = 10.0
    fdir = velmora.flow_direction_d8(velmora.fill_depressions(dem, cell), cell)
    acc = velmora.flow_accumulation_d8(fdir, cell)
    for threshold in (0.0, 12.0, 1000.0):
        np.testing.assert_array_equal(velmora.stream_network_compute(dem, cell, threshold),
                                      (acc >= threshold).astype(np.uint8))
        np.testing.assert_array_equal(velmora.hand_compute(dem, cell, threshold),
                                      hand(dem, fdir, acc, threshold))
    twi = velmora.twi_compute(dem, cell)
    expected = np.log((acc + 1) * cell / np.tan(np.maximum(slope(dem, cell, "radians"), 0.001)))
    np.testing.assert_allclose(twi, expected, rtol=1e-12)
    np.testing.assert_array_equal(np.isnan(twi), np.isnan(expected))


def test_chain_defaults_and_extremes(valley_dem):
    dem = valley_dem[:25, :36]  # 900 cells: no cell reaches the default thresholds
    assert velmora.stream_network_compute(dem).dtype == np.uint8
    assert (velmora.stream_network_compute(dem) == 0).all()
    assert np.isnan(velmora.hand_compute(dem)).all()
    assert (velmora.stream_network_compute(dem, threshold=0.0) == 1).all()
    assert (velmora.hand_compute(dem, stream_threshold=0.0) == 0).all()
    flat = np.full((5, 6), 7.0)
    twi = velmora.twi_compute(flat, 2.0)
    assert np.isnan(twi[0]).all() and np.isnan(twi[:, -1]).all()
    acc = velmora.flow_accumulation_d8(velmora.flow_direction_d8(velmora.fill_depressions(flat, 2.0), 2.0))
    np.testing.assert_allclose(twi[1:-1, 1:-1], np.log((acc[1:-1, 1:-1] + 1) * 2.0 / math.tan(0.001)), rtol=1e-14)
    with pytest.raises(TypeError, match="argument 'stream_threshold'"):
        velmora.hand_compute(dem, 1.0, "10")


def test_hand_on_a_valley():
    # A V-shaped valley draining south; the stream runs down the middle column.
    r, c = np.mgrid[0:12, 0:9].astype(np.float64)
    dem = 3.0 * np.abs(c - 4) + 0.1 * (11 - r)
    dem[6, 1] = -1.0  # a hillside pit lower than any stream cell
    out = velmora.hand_compute(dem, 1.0, 5.0)
    fdir = velmora.flow_direction_d8(velmora.fill_depressions(dem))
    acc = velmora.flow_accumulation_d8(fdir)
    stream = acc >= 5.0
    assert stream[5:, 4].all() and (out[stream] == 0).all()
    np.testing.assert_array_equal(out, hand(dem, fdir, acc, 5.0))
    assert out[6, 1] == 0.0
    assert (out[1:5, [0, 1, 7, 8]] > 0).all()


def test_hand_walks_each_unresolved_cell_once():
    # No cell reaches the stream threshold: every walk ends unresolved. Walking them again from each start
    # would be quadratic on a long slope; here it must stay fast and all NaN.
    dem = plane(1, 200_000, -1.0)
    assert np.isnan(velmora.hand_compute(dem, 1.0, 1e9)).all()


# ---------------------------------------------------------------------------------------------------------
# Watersheds


def test_watershed_labels():
    bowl = plane(6, 7, 1.0, 1.0)  # everything drains towards the north-west corner
    fdir = velmora.flow_direction_d8(bowl)
    out = velmora.watershed_compute(fdir)
    assert out.dtype == np.float64 and (out == 1).all()
    np.testing.assert_array_equal(velmora.watershed_compute(np.zeros((2, 3), np.uint8)), [[1, 2, 3], [4, 5, 6]])
    east = np.ones((3, 6), np.uint8)
    mid = velmora.watershed_compute(east, 1.0, 1, 3)
    expected = np.zeros((3, 6))
    expected[1, :4] = 1
    np.testing.assert_array_equal(mid, expected)
    # Points outside the grid, including one whose row * cols + col would wrap into it.
    for row, col in ((3, 0), (0, 6), (2**62, 1), (2**64 - 1, 2**64 - 1)):
        assert (velmora.watershed_compute(east, 1.0, row, col) == 0).all()
    loop = np.array([[1, 5, 5]], np.uint8)  # the first two point at each other; the third drains into them
    np.testing.assert_array_equal(velmora.watershed_compute(loop), [[0, 0, 0]])
    np.testing.assert_array_equal(velmora.watershed_compute(loop, 1.0, 0, 2), [[0, 0, 1]])
    with pytest.raises(OverflowError):
        velmora.watershed_compute(east, 1.0, -1, 2)
    with pytest.raises(TypeError, match="argument 'pour_col'"):
        velmora.watershed_compute(east, 1.0, 1, 2.0)


# ---------------------------------------------------------------------------------------------------------
# Strahler order


STRAHLER_CASES = [
    # (name, fdir rows, mask rows, expected order rows)
    ("two heads join",
     [[8, 0, 6], [0, 7, 0], [0, 0, 0]], [[1, 0, 1], [0, 1, 0], [0, 0, 0]], [[1, 0, 1], [0, 2, 0], [0, 0, 0]]),
    ("three heads meet",
     [[8, 7, 6], [0, 7, 0], [0, 0, 0]], [[1, 1, 1], [0, 1, 0], [0, 1, 0]], [[1, 1, 1], [0, 2, 0], [0, 2, 0]]),
    ("straight stream", [[1, 1, 1, 1, 0]], [[1, 1, 1, 1, 1]], [[1, 1, 1, 1, 1]]),
    ("mask limits the network", [[1, 1, 1, 1, 0]], [[0, 1, 1, 0, 1]], [[0, 1, 1, 0, 1]]),
    ("empty mask", [[1, 1, 0]], [[0, 0, 0]], [[0, 0, 0]]),
]


@pytest.mark.parametrize("name, fdir, mask, expected", STRAHLER_CASES, ids=[c[0] for c in STRAHLER_CASES])
def test_strahler_cases(name, fdir, mask, expected):
    out = velmora.strahler_order_compute(np.array(fdir, np.uint8), np.array(mask, np.uint8))
    np.testing.assert_array_equal(out, expected)


def strahler_grid(shape, cells):
    fdir = np.zeros(shape, np.uint8)
    mask = np.zeros(shape, np.uint8)
    for (r, c), code in cells.items():
        fdir[r, c], mask[r, c] = code, 1
    return velmora.strahler_order_compute(fdir, mask)


def test_strahler_arrival_sequence():
    # Junction J = (2, 3), an outlet. An order-2 stream (heads (0, 0) and (0, 2) joining at (1, 1)) reaches J
    # through (2, 2). Heads are queued in row order, then first in, first out.
    order2 = {(0, 0): 8, (0, 2): 6, (1, 1): 8, (2, 2): 1, (2, 3): 0}
    # Two single-cell heads next to J arrive first: 1, 1, 2 -> 3.
    out = strahler_grid((5, 6), order2 | {(2, 4): 5, (3, 3): 3})
    assert out[1, 1] == 2 and out[2, 2] == 2 and out[2, 3] == 3
    # Two long order-1 streams arrive after the order-2 one: 2, 1, 1 -> 2.
    late = {(5, 3): 3, (4, 3): 3, (3, 3): 3, (2, 7): 5, (2, 6): 5, (2, 5): 5, (2, 4): 5}
    out = strahler_grid((6, 8), order2 | late)
    assert out[2, 2] == 2 and out[3, 3] == 1 and out[2, 3] == 2


def test_strahler_shape_mismatch():
    with pytest.raises(ValueError, match=r"^Raster size mismatch: expected \(3, 4\), got \(3, 5\)$"):
        velmora.strahler_order_compute(np.zeros((3, 4), np.uint8), np.zeros((3, 5), np.uint8))


# ---------------------------------------------------------------------------------------------------------
# Flow path length


def test_flow_path_length_examples():
    np.testing.assert_array_equal(velmora.flow_path_length_compute(np.ones((1, 5), np.uint8)), [[4, 3, 2, 1, 0]])
    np.testing.assert_array_equal(velmora.flow_path_length_compute(np.array([[1, 0, 9, 5]], np.uint8)),
                                  [[1, 0, 0, 1]])
    diagonal = np.zeros((4, 4), np.uint8)
    np.fill_diagonal(diagonal, 8)
    out = velmora.flow_path_length_compute(diagonal, 25.0)
    assert out[0, 0] == SQRT2 + SQRT2 + SQRT2 and out[2, 2] == SQRT2 and out[3, 3] == 0
    np.testing.assert_array_equal(velmora.flow_path_length_compute(np.array([[1, 5]], np.uint8)), [[3, 3]])


def cyclic_directions(rows, cols, seed):
    """Every cell on a loop or draining into one: pairs pointing at each other, diagonal pairs, 2x2 rings
    with two diagonals, and cells that feed them."""
    rng = np.random.default_rng(seed)
    fdir = np.zeros((rows, cols), np.uint8)
    for r in range(0, rows - 1, 2):
        for c in range(0, cols - 1, 2):
            kind = rng.integers(4)
            if kind == 0:
                fdir[r, c], fdir[r, c + 1], fdir[r + 1, c], fdir[r + 1, c + 1] = 1, 5, 3, 3
            elif kind == 1:
                fdir[r, c], fdir[r + 1, c + 1], fdir[r, c + 1], fdir[r + 1, c] = 8, 4, 6, 4
            elif kind == 2:  # ring: east, south-west diagonal, east, north-west diagonal
                fdir[r, c], fdir[r, c + 1], fdir[r + 1, c], fdir[r + 1, c + 1] = 1, 6, 1, 4
            else:
                fdir[r, c], fdir[r, c + 1], fdir[r + 1, c + 1], fdir[r + 1, c] = 1, 7, 5, 3
    return fdir


@pytest.mark.parametrize("shape, seed", [((2, 2), 0), ((6, 8), 1), ((24, 31), 2), ((1000, 1000), 3)])
def test_flow_path_length_on_loops_matches_the_walk(shape, seed):
    # Each walk goes round its loop rows * cols + 1 times; on the large grid only a few cells are walked here.
    fdir = cyclic_directions(*shape, seed)
    out = velmora.flow_path_length_compute(fdir)
    if shape[0] * shape[1] <= 1000:
        cells = [(r, c) for r in range(shape[0]) for c in range(shape[1])]
    else:
        cells = [(0, 0), (shape[0] - 1, shape[1] - 1), (517, 88)]
    for r, c in cells:
        expected = walk_length(fdir, r, c)
        assert out[r, c] == expected, (r, c, out[r, c], expected)


def test_flow_path_length_tail_into_a_long_loop():
    # A loop around the border of a 30x40 grid (edge steps, diagonal corners) and interior cells whose paths
    # run into it after tails of different lengths.
    rows, cols = 30, 40
    fdir = np.zeros((rows, cols), np.uint8)
    fdir[0, :] = 5
    fdir[:, 0] = 7
    fdir[-1, :] = 1
    fdir[:, -1] = 3
    fdir[0, 1], fdir[-1, -2], fdir[1, 0], fdir[-2, -1] = 6, 2, 7, 4
    fdir[1:-1, 1:-1] = 2
    out = velmora.flow_path_length_compute(fdir)
    for r, c in [(0, 0), (0, 1), (15, 0), (29, 39), (5, 5), (28, 2), (20, 30), (1, 38)]:
        assert out[r, c] == walk_length(fdir, r, c), (r, c)


def braided_bands(rows, cols, seed):
    """One long winding path with branches: bands of two rows run east and west in turn; in each band a
    cell steps straight on or diagonally into the band's other row, and band ends turn south."""
    rng = np.random.default_rng(seed)
    fdir = np.zeros((rows, cols), np.uint8)
    for top in range(0, rows - 1, 2):
        east = (top // 2) % 2 == 0
        straight = 1 if east else 5
        fdir[top] = np.where(rng.random(cols) < 0.5, straight, 8 if east else 6)
        fdir[top + 1] = np.where(rng.random(cols) < 0.5, straight, 2 if east else 4)
        end = cols - 1 if east else 0
        fdir[top, end] = fdir[top + 1, end] = 7
    fdir[rows - 1 - (rows % 2), :] = np.where(fdir[rows - 1 - (rows % 2)] == 7, 0, fdir[rows - 1 - (rows % 2)])
    return fdir


@pytest.mark.parametrize("kind", ["filled dem", "braided bands", "random codes"])
def test_flow_path_length_matches_the_walk(kind):
    rng = np.random.default_rng(11)
    if kind == "filled dem":
        dem = rng.normal(size=(50, 60)).cumsum(axis=0).cumsum(axis=1).round()
        fdir = velmora.flow_direction_d8(velmora.fill_depressions(dem))
    elif kind == "braided bands":
        fdir = braided_bands(30, 40, 4)
    else:
        fdir = rng.integers(0, 11, size=(25, 30)).astype(np.uint8)  # outlets, loops, codes off the grid
    out = velmora.flow_path_length_compute(fdir)
    expected = np.array([[walk_length(fdir, r, c) for c in range(fdir.shape[1])] for r in range(fdir.shape[0])])
    assert_same_bits(out, expected)
    assert out.max() > 64  # long enough for sums past the first binades


def test_flow_path_length_on_a_long_winding_path():
    fdir = braided_bands(300, 400, 5)
    out = velmora.flow_path_length_compute(fdir)
    rng = np.random.default_rng(6)
    for r, c in [(0, 0), (1, 0), (0, 399)] + [tuple(rng.integers(0, (300, 400))) for _ in range(5)]:
        assert out[r, c] == walk_length(fdir, r, c), (r, c)
