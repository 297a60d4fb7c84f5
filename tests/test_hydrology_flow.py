"""Priority flood, breaching, D-infinity directions and the multiple-flow accumulations (MFD, adaptive MFD, TFGA)."""

import math

import numpy as np
import pytest

import velmora
from conftest import plane
from oracles import assert_same_bits
from oracles.hydrology import SQRT2, breach, flood, mfd, sinks, sweep_fill


def tied_dems(count, seed):
    """Small DEMs of few whole values (many exact ties and flats), some with NaN cells or a sea on one edge."""
    rng = np.random.default_rng(seed)
    for i in range(count):
        rows, cols = rng.integers(3, 13, size=2)
        dem = rng.integers(0, 2 + i % 5, size=(rows, cols)).astype(np.float64)
        if i % 3 == 1:
            dem[rng.random(dem.shape) < 0.1] = np.nan
        if i % 4 == 2:
            dem[:, : cols // 2] = np.minimum(dem[:, : cols // 2], 0.0)
        yield dem


# ---------------------------------------------------------------------------------------------------------------
# Priority flood

def test_priority_flood_small_dems():
    pit = np.full((3, 3), 10.0)
    pit[1, 1] = 5.0
    for cell in (1.0, 30.0, -7.0):
        filled = velmora.priority_flood_fill(pit, cell_size=cell)
        assert filled[1, 1] == 10.0 + 0.00001
        assert velmora.priority_flood_flat_compute(pit, cell)[1, 1] == 10.0
        assert (np.delete(filled.ravel(), 4) == 10.0).all()
    flat = np.full((5, 5), 5.0)
    out = velmora.priority_flood_fill(flat)
    assert out[2, 2] == (5.0 + 0.00001) + 0.00001
    assert (out[1:4, 1:4][np.arange(9).reshape(3, 3) != 4] == 5.0 + 0.00001).all()
    assert (out[[0, -1]] == 5.0).all() and (out[:, [0, -1]] == 5.0).all()
    np.testing.assert_array_equal(velmora.priority_flood_flat_compute(flat), flat)
    r, c = np.mgrid[0:7, 0:8]
    rising = np.minimum.reduce([r, c, 6 - r, 7 - c]).astype(np.float64)  # 1 higher per step inwards
    np.testing.assert_array_equal(velmora.priority_flood_fill(rising), rising)


def test_priority_flood_nan_cells_and_thin_rasters():
    dem = np.full((7, 7), 1.0)
    dem[1:6, 1:6] = np.nan
    dem[3, 3] = 0.5  # valid and enclosed by NaN: an outlet, as every valid cell beside NaN
    dem[5, 6] = -1.0
    for fn in (velmora.priority_flood_fill, velmora.priority_flood_flat_compute, velmora.breach_fill):
        assert_same_bits(fn(dem), dem)
        for shape in ((0, 0), (0, 4), (1, 6), (2, 5), (6, 2)):
            thin = np.arange(shape[0] * shape[1], dtype=np.float64).reshape(shape)[::-1].copy()
            np.testing.assert_array_equal(fn(thin), thin)


@pytest.mark.parametrize("fn, eps", [(velmora.priority_flood_fill, 1e-5), (velmora.priority_flood_flat_compute, 0.0)])
def test_priority_flood_matches_literal_flood(fn, eps):
    for dem in tied_dems(40, seed=3):
        expected = flood(dem, np.full(dem.shape, np.nan), eps)
        assert_same_bits(fn(dem), expected)


def rough_slopes(count, seed):
    """Tilted noisy surfaces with flat terraces and NaN holes: long uphill walks that pass by many small pits,
    so cells are often reached first by a raised offer and later unraised from another side."""
    rng = np.random.default_rng(seed)
    for i in range(count):
        rows, cols = rng.integers(20, 45, size=2)
        r, c = np.mgrid[0:rows, 0:cols]
        dem = 0.3 * r + 0.1 * (i % 3) * c + rng.normal(0.0, 1.0 + i % 2, size=(rows, cols))
        dem = np.round(dem, i % 2)  # whole or tenth values: exact ties
        dem[(r // 5 + c // 7) % 4 == 0] = np.floor(dem.mean())  # flat terraces
        if i % 2:
            dem[rng.random(dem.shape) < 0.08] = np.nan
        yield dem


def test_fills_match_literal_versions_on_rough_slopes():
    for dem in rough_slopes(12, seed=5):
        for fn, eps in ((velmora.priority_flood_fill, 1e-5), (velmora.priority_flood_flat_compute, 0.0)):
            assert_same_bits(fn(dem), flood(dem, np.full(dem.shape, np.nan), eps))
        assert_same_bits(velmora.fill_depressions(dem, 0.5), sweep_fill(dem))


# ---------------------------------------------------------------------------------------------------------------
# Breaching

def test_breach_small_dems():
    pit = np.full((3, 3), 10.0)
    pit[1, 1] = 5.0
    out = velmora.breach_fill(pit)
    expected = np.full((3, 3), 10.0)
    expected[0, 1] = 7.5  # the northern edge neighbour pops first among the four at cost 5
    expected[1, 1] = 7.5 + 0.00001
    np.testing.assert_array_equal(out, expected)

    dem = np.full((5, 5), 10.0)
    dem[4, 2] = 3.0
    dem[1:4, 1:4] = 8.0
    dem[2, 2] = 5.0
    out = velmora.breach_fill(dem, cell_size=25.0)
    np.testing.assert_array_equal(out, velmora.breach_fill(dem))
    assert out[3, 2] == 5.0 + (3.0 - 5.0) * (1 / 3)
    assert out[4, 2] == 3.0 and out[2, 2] == 5.0
    changed = np.argwhere(out != dem)
    assert changed.tolist() == [[3, 2]]

    no_pits = plane(6, 8, 1.0, 0.5) + 100
    np.testing.assert_array_equal(velmora.breach_fill(no_pits), velmora.priority_flood_fill(no_pits))


def _terraces(n):
    # whole-metre terraces falling south and towards a central channel: wide flats, every one of them draining
    r, c = np.mgrid[0:n, 0:n]
    return np.ascontiguousarray(100 + np.floor((n - r) / 25.0) + np.floor(np.abs(c - n // 2) / 30.0))


def _lake_touching_a_drain():
    # a 4 x 4 lake at 50 on a plateau at 100; its corner touches a cell at 0 that drains down to the border
    dem = np.full((9, 9), 100.0)
    dem[2:6, 2:6] = 50.0
    dem[6:, 6] = 0.0
    return dem


def _closed_lake():
    # a flat lake at 40 inside a rim at 50 on ground that falls 10 per cell towards the border
    r, c = np.mgrid[0:12, 0:12]
    dem = 20.0 + 10.0 * np.minimum(np.minimum(r, 11 - r), np.minimum(c, 11 - c))
    dem[4:8, 4:8] = 40.0
    return np.ascontiguousarray(dem)


@pytest.mark.parametrize("make", [_terraces, _lake_touching_a_drain], ids=["terraces", "lake touching a drain"])
def test_breach_leaves_draining_flats_to_the_flood(make):
    # Every cell of a flat is a pit, but one that reaches lower ground or the border without rising needs no
    # channel: only the final flood changes such a DEM, as it changes it in the priority flood.
    dem = make(360) if make is _terraces else make()
    out = velmora.breach_fill(dem)
    assert_same_bits(out, velmora.priority_flood_fill(dem))
    assert not (out < dem).any()


def test_breach_cuts_one_channel_from_a_closed_lake():
    dem = _closed_lake()
    out = velmora.breach_fill(dem)
    assert_same_bits(out, breach(dem))
    # The first pit cuts east through its row of the lake and the rim; every later lake cell then reaches that
    # channel at no cost.
    assert np.argwhere(out < dem).tolist() == [[3, 9], [4, 5], [4, 6], [4, 7], [4, 8]]
    acc = velmora.flow_accumulation_d8(velmora.flow_direction_d8(out))
    assert acc[3, 10] >= 16 + 2  # the whole lake leaves through the channel, to (3, 10) and the border


def test_breach_matches_literal_breach_on_tied_dems():
    for dem in tied_dems(250, seed=7):
        assert_same_bits(velmora.breach_fill(dem), breach(dem), err_msg=repr(dem))


@pytest.mark.parametrize("contact", [(0, 1), (8, 1), (8, 2)])
def test_breach_after_a_carve_beside_an_edge_flat(contact):
    dem = np.full((9, 9), 9.0)
    dem[1:8, 1:3] = 5.0  # a flat at 5 that reaches the outer ring at one cell: its pits alone change nothing
    dem[contact] = 5.0
    dem[2, 4] = 6.0  # a later pit breached through (1, 3) to the ring cell (0, 4) lowers (1, 3) below the flat,
    dem[1, 3] = 6.0  # so the flat's pits after it breach towards (1, 3)
    dem[0, 4] = 0.0
    assert_same_bits(velmora.breach_fill(dem), breach(dem))


def test_breach_matches_literal_breach_on_rough_terrain():
    rng = np.random.default_rng(11)
    y, x = np.mgrid[0:30, 0:34]
    smooth = 20 * np.sin(x / 6.0) * np.cos(y / 5.0) + 0.3 * y + rng.normal(0, 0.6, size=x.shape)
    for dem in (smooth, np.round(smooth), np.round(smooth / 3)):
        dem = np.ascontiguousarray(dem)
        assert_same_bits(velmora.breach_fill(dem), breach(dem))


def test_breach_matches_literal_breach_in_a_wide_basin():
    # A whole-metre basin 90 cells across: the search from its floor holds over a thousand waiting entries, many
    # with equal costs, so the order in which ties leave is checked on a deep heap and not only on small ones.
    rng = np.random.default_rng(5)
    y, x = np.mgrid[0:90, 0:90]
    r = np.hypot(y - 45, x - 45)
    dem = np.round(40 - 30 * np.exp(-((r / 30) ** 2)) + rng.normal(0, 0.7, size=r.shape))
    assert_same_bits(velmora.breach_fill(dem), breach(dem))


# ---------------------------------------------------------------------------------------------------------------
# D-infinity

@pytest.mark.parametrize(
    "east, south, angle",
    [
        (-1.0, 0.0, 0.0),  # falls east
        (0.0, 1.0, math.pi / 2),  # falls north
        (1.0, 0.0, math.pi),
        (0.0, -1.0, 3 * math.pi / 2),
        (-1.0, 1.0, math.pi / 4),  # equal drops to the north-east: r is clamped to pi/4
        (1.0, -1.0, 5 * math.pi / 4),
        (-1.0, 0.5, math.atan2(0.5, 1.0)),  # inside facet 0
        (-0.5, -1.0, 3 * math.pi / 2 + math.atan2(0.5, 1.0)),  # inside facet 6
    ],
)
def test_dinf_planes(east, south, angle):
    out = velmora.flow_direction_dinf(plane(6, 7, east, south))
    np.testing.assert_allclose(out[1:-1, 1:-1], angle, rtol=0, atol=1e-12)


def test_dinf_edges_pits_and_invalid_cells():
    east = plane(5, 6, -1.0)
    out = velmora.flow_direction_dinf(east)
    assert (out[:, :-1] == 0.0).all()  # first row through facet 7 (2*pi wrapped), last row and first column facet 0
    assert (out[:, -1] == -1.0).all()  # nothing lower, not even for the fallback
    np.testing.assert_array_equal(velmora.flow_direction_dinf(np.full((4, 5), 3.0)), -1.0)
    bowl = np.full((3, 3), 2.0)
    bowl[1, 1] = 1.0
    assert velmora.flow_direction_dinf(bowl)[1, 1] == -1.0

    dem = np.full((5, 5), 5.0)
    dem[2, 3] = 4.0
    dem[1, 3] = dem[3, 3] = np.nan  # the east neighbour's facets lose their diagonals: only the fallback sees it
    out = velmora.flow_direction_dinf(dem)
    assert np.isnan(out[1, 3]) and np.isnan(out[3, 3]) and np.isfinite(out).sum() == 23
    assert out[2, 2] == 0.0
    assert out[1, 2] == 7 * math.pi / 4  # the fallback's south-east neighbour, at the diagonal distance
    assert out[2, 1] == -1.0  # complete facets, none descends

    for cell in (2.5, 30.0, -1.0):
        np.testing.assert_array_equal(velmora.flow_direction_dinf(dem, cell_size=cell),
                                      velmora.flow_direction_dinf(dem))


# ---------------------------------------------------------------------------------------------------------------
# Multiple-flow accumulations

def valley(rows, cols, seed, scale=1.0):
    """Rises away from the nearest edge by about 1 per cell, so filling leaves it unchanged."""
    rng = np.random.default_rng(seed)
    r, c = np.mgrid[0:rows, 0:cols]
    dist = np.minimum.reduce([r, c, rows - 1 - r, cols - 1 - c])
    return np.ascontiguousarray((dist + rng.uniform(0, 0.5, size=(rows, cols))) * scale)


def share_layout(east, south):
    """A plane with one source cell (2, 0) whose west column is otherwise NaN: cells next to it receive only from it."""
    dem = plane(5, 4, east, south)
    dem[[0, 1, 3, 4], 0] = np.nan
    return dem


def mfd_share(p, tan_diag):
    edge, diag = 0.5 ** p, (tan_diag * 0.354) ** p
    return edge / (edge + 2 * diag), diag / (edge + 2 * diag)


@pytest.mark.parametrize(
    "fn, kwargs, shares",
    [
        (velmora.flow_accumulation_mfd_compute, {}, mfd_share(1.1, 1 / SQRT2)),
        (velmora.flow_accumulation_mfd_compute, {"exponent": 4.0}, mfd_share(4.0, 1 / SQRT2)),
        (velmora.flow_accumulation_adaptive_mfd, {}, mfd_share(8.9, 1 / SQRT2)),
        (velmora.flow_accumulation_adaptive_mfd, {"convergence": 0.1}, mfd_share(0.5, 1 / SQRT2)),  # clamped up
        (velmora.flow_accumulation_adaptive_mfd, {"convergence": 50.0}, mfd_share(20.0, 1 / SQRT2)),  # clamped down
        (velmora.flow_accumulation_tfga_compute, {}, (1.0, 0.0)),
    ],
)
def test_shares_on_an_eastward_plane(fn, kwargs, shares):
    out = fn(share_layout(-1.0, 0.0), **kwargs)
    east, diag = shares
    assert out[2, 1] == pytest.approx(east, rel=1e-12)
    assert out[1, 1] == pytest.approx(diag, rel=1e-12, abs=1e-15)
    assert out[3, 1] == pytest.approx(diag, rel=1e-12, abs=1e-15)
    assert (out[[0, 1, 3, 4], 0] == 0).all()  # invalid cells: 0, not NaN


def test_tfga_planes():
    np.testing.assert_array_equal(velmora.flow_accumulation_tfga_compute(plane(4, 6, -1.0)),
                                  np.tile(np.arange(6.0), (4, 1)))
    ne = velmora.flow_accumulation_tfga_compute(plane(5, 5, -1.0, 1.0))
    # All flow goes to the north-east neighbour, so each cell collects its south-west diagonal (the first row and
    # the last column, without a north-east neighbour, fall back to their lower edge neighbours).
    r, c = np.mgrid[0:5, 0:5]
    np.testing.assert_allclose(ne[1:, :4], np.minimum(4 - r, c)[1:, :4], rtol=1e-12)
    half = share_layout(-math.cos(math.pi / 8), -math.sin(math.pi / 8))  # descends halfway from east to south-east
    out = velmora.flow_accumulation_tfga_compute(half)
    assert out[2, 1] == pytest.approx(0.5, rel=1e-12) and out[3, 1] == pytest.approx(0.5, rel=1e-12)
    assert out[1, 1] == 0


@pytest.mark.parametrize("fn", [velmora.flow_accumulation_mfd_compute, velmora.flow_accumulation_adaptive_mfd,
                                velmora.flow_accumulation_tfga_compute])
def test_accumulations_without_flow(fn):
    np.testing.assert_array_equal(fn(np.full((2, 6), 2.0)), 0.0)  # filling leaves two rows flat
    np.testing.assert_array_equal(fn(np.array([[7.0]])), 0.0)
    assert fn(np.zeros((0, 3))).shape == (0, 3)
    dem = valley(9, 9, 0)
    dem[4, 4] = np.nan
    out = fn(dem)
    assert out[4, 4] == 0 and np.isfinite(out).all()


def test_mfd_keeps_the_documented_arithmetic():
    dem = valley(12, 15, 1)
    for p in (1.1, 3.0, 20.0):
        assert_same_bits(velmora.flow_accumulation_mfd_compute(dem, exponent=p), mfd(dem, p))


def rings(rows, cols, holes=0, seed=0):
    """Whole distances from the nearest edge: every cell has lower neighbours (filling keeps it), and most cells
    receive from two or three senders of equal height, whose shares go in in row order."""
    r, c = np.mgrid[0:rows, 0:cols]
    dem = np.minimum.reduce([r, c, rows - 1 - r, cols - 1 - c]).astype(np.float64)
    rng = np.random.default_rng(seed)
    dem[rng.integers(1, rows - 1, holes), rng.integers(1, cols - 1, holes)] = np.nan
    return dem


@pytest.mark.parametrize(
    "dem, exponent",
    [
        (rings(1, 9), 1.1),
        (rings(7, 1), 1.1),
        (rings(9, 14), 1.1),
        (rings(61, 47, holes=40), 1.1),  # large enough for several threads, holes break the fronts
        (rings(61, 47, holes=40), 20.0),
    ],
)
def test_mfd_equal_heights_add_in_row_order(dem, exponent):
    assert_same_bits(velmora.flow_accumulation_mfd_compute(dem, exponent=exponent), mfd(dem, exponent))


@pytest.mark.parametrize("scale", [1.0, 1000.0])
def test_flow_is_conserved(scale):
    """What leaves through the sinks is every valid cell's unit of flow, also where powers leave the double range."""
    for seed in range(3):
        dem = valley(20, 23, seed, scale)
        dem[0, 5] = dem[7, 0] = np.nan
        total = np.isfinite(dem).sum()
        cases = [(velmora.flow_accumulation_mfd_compute, {"exponent": p}, 0.0)
                 for p in (0.5, 1.1, 20.0, 150.0, 400.0, 1000.0)]
        cases += [(velmora.flow_accumulation_adaptive_mfd, {"convergence": v}, 0.0) for v in (0.01, 8.9, 1e6)]
        cases += [(velmora.flow_accumulation_tfga_compute, {}, 1e-8)]
        for fn, kwargs, min_drop in cases:
            out = fn(dem, **kwargs)
            assert np.isfinite(out).all(), (fn.__name__, kwargs)
            kept = (out + 1)[sinks(dem, min_drop)].sum()
            assert kept == pytest.approx(total, rel=1e-9), (fn.__name__, kwargs)


def test_adaptive_exponent_clamp_ignores_nan():
    dem = valley(10, 12, 4)
    out = velmora.flow_accumulation_adaptive_mfd(dem, convergence=float("nan"))
    np.testing.assert_array_equal(out, velmora.flow_accumulation_adaptive_mfd(dem, convergence=0.0))  # exponent 0.5
    assert np.isfinite(out).all()


def test_large_exponent_tends_to_the_steepest_neighbour():
    out = velmora.flow_accumulation_mfd_compute(share_layout(-1.0, 0.0), exponent=1000.0)
    assert out[2, 1] == 1.0 and out[1, 1] == 0.0


# ---------------------------------------------------------------------------------------------------------------
# Python entries

@pytest.mark.parametrize(
    "fn",
    [
        velmora.priority_flood_fill,
        velmora.priority_flood_flat_compute,
        velmora.breach_fill,
        velmora.flow_direction_dinf,
        velmora.flow_accumulation_mfd_compute,
        velmora.flow_accumulation_adaptive_mfd,
        velmora.flow_accumulation_tfga_compute,
    ],
)
def test_entries(fn):
    with pytest.raises(TypeError, match="argument 'dem'"):
        fn(np.zeros((3, 3), np.float32))
    with pytest.raises(ValueError, match="array must be contiguous C-order"):
        fn(np.zeros((4, 3)).T)
    dem = valley(6, 7, 2)
    before = dem.copy()
    out = fn(dem)
    assert out.dtype == np.float64 and out.shape == dem.shape and out.flags.writeable
    np.testing.assert_array_equal(dem, before)
