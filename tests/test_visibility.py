"""Viewsheds (ray casting and XDraw), the horizon angle map, sky view factor, openness and wind exposure."""

import math
import textwrap

import numpy as np
import pytest

import velmora
from conftest import SANITIZED, interrupt_child
from oracles import RAD_TO_DEG, visibility as oracle


def same(a, b):
    return np.array_equal(a, b, equal_nan=True)


@pytest.fixture(scope="module")
def holed_dems():
    """Rough terrain with NaN holes in three shapes: wide, tall, and one of them narrower than the walks."""
    rng = np.random.default_rng(11)
    dems = []
    for shape in ((23, 31), (6, 70), (40, 3)):
        dem = np.cumsum(np.cumsum(rng.normal(size=shape), axis=0), axis=1)
        dem[rng.random(shape) < 0.03] = np.nan
        dems.append(dem)
    return dems


def flat(rows, cols, z=5.0):
    return np.full((rows, cols), z)


def peak(n=15, height=1.0):
    dem = np.zeros((n, n))
    dem[n // 2, n // 2] = height
    return dem


# ---------------------------------------------------------------------------------------------------------
# Horizon angle map, sky view factor, openness, wind exposure: every cell bit for bit against the step-by-step
# walk (one arctangent per step), over directions that land on rounding ties (multiples of 45 degrees), odd
# direction counts, walks longer than the raster, and cell sizes 0 (every step skipped) and NaN.

CELL_SIZES = (1.0, 7.3, 0.0, math.nan)


@pytest.mark.parametrize("cell_size", CELL_SIZES)
def test_horizon_measures_match_the_literal_walk(holed_dems, cell_size):
    for dem in holed_dems:
        for degrees, radius in ((0.0, 9), (45.0, 9), (33.3, 40), (200.0, 3), (-75.0, 9), (270.0, 100)):
            assert same(velmora.horizon_angle_map_compute(dem, cell_size, degrees, radius),
                        oracle.horizon_angle_map(dem, cell_size, degrees, radius)), (dem.shape, degrees, radius)
        for n, radius in ((16, 5), (3, 4), (8, 40)):
            assert same(velmora.sky_view_factor_compute(dem, cell_size, n, radius),
                        oracle.sky_view_factor(dem, cell_size, n, radius)), (dem.shape, n, radius)
            assert same(velmora.openness_positive(dem, cell_size, n, radius),
                        oracle.openness(dem, cell_size, n, radius, True))
            assert same(velmora.openness_negative(dem, cell_size, n, radius),
                        oracle.openness(dem, cell_size, n, radius, False))
            assert same(velmora.wind_exposure_compute(dem, cell_size, n, radius),
                        oracle.wind_exposure(dem, cell_size, n, radius))


def test_horizon_walk_on_long_rows():
    """Rows far wider than the radius: the walk's column offset changes from one binade of the column index
    to the next, and every one of them must give the literal distance."""
    rng = np.random.default_rng(5)
    dem = np.cumsum(rng.normal(size=(3, 1100)), axis=1)
    for degrees in (10.0, 77.7, 135.0, 300.0):
        assert same(velmora.horizon_angle_map_compute(dem, 3.1, degrees, 6),
                    oracle.horizon_angle_map(dem, 3.1, degrees, 6))
    assert same(velmora.wind_exposure_compute(dem, 1.0, 7, 5), oracle.wind_exposure(dem, 1.0, 7, 5))


def test_horizon_angles_by_hand():
    dem = np.zeros((9, 9))
    dem[2, 4] = 2.0  # three cells north of (5, 4)
    h = velmora.horizon_angle_map_compute(dem, 1.0, 0.0, 10)
    assert h[5, 4] == math.atan(2.0 / 3.0)
    assert h[2, 4] == 0.0  # nothing north of the raised cell is higher
    assert (h[0] == 0.0).all()  # the north row's walks leave at once
    # A NaN between the cell and the raised one ends the walk before it.
    blocked = dem.copy()
    blocked[4, 4] = np.nan
    hb = velmora.horizon_angle_map_compute(blocked, 1.0, 0.0, 10)
    assert hb[5, 4] == 0.0 and np.isnan(hb[4, 4])
    # At 45 degrees step 1 lands on the north-east neighbour at distance 1 (not sqrt 2).
    ne = np.zeros((5, 5))
    ne[1, 3] = 1.0
    assert velmora.horizon_angle_map_compute(ne, 1.0, 45.0, 5)[2, 2] == pytest.approx(math.pi / 4, abs=1e-12)
    # A flat raster is 0 everywhere in every direction; 360 degrees walks as 0 does.
    for degrees in (0.0, 123.0, -90.0):
        assert (velmora.horizon_angle_map_compute(flat(6, 7), 1.0, degrees, 4) == 0.0).all()
    rough = np.random.default_rng(2).normal(size=(12, 12))
    assert same(velmora.horizon_angle_map_compute(rough, 1.0, 360.0, 5),
                velmora.horizon_angle_map_compute(rough, 1.0, 0.0, 5))


def test_walks_longer_than_the_raster_end_at_its_edge():
    dem = np.random.default_rng(13).normal(size=(17, 23))
    for huge in (2**63, 2**64 - 1):
        assert same(velmora.horizon_angle_map_compute(dem, 1.0, 30.0, huge),
                    velmora.horizon_angle_map_compute(dem, 1.0, 30.0, 40))
        assert same(velmora.wind_exposure_compute(dem, 1.0, 8, huge), velmora.wind_exposure_compute(dem, 1.0, 8, 40))
        assert same(velmora.sky_view_factor_compute(dem, 1.0, 8, huge), velmora.sky_view_factor_compute(dem, 1.0, 8, 40))


@pytest.mark.parametrize("degrees", [math.nan, math.inf, -math.inf])
def test_horizon_with_a_non_finite_direction_walks_nowhere(degrees):
    dem = np.random.default_rng(3).normal(size=(40, 50))
    dem[7, 8] = np.nan
    out = velmora.horizon_angle_map_compute(dem, 1.0, degrees, 2**63)  # returns at once, not after 2^63 steps
    expected = np.zeros_like(dem)
    expected[7, 8] = np.nan
    assert same(out, expected)


def test_sky_view_and_openness_by_hand():
    # Flat ground and a 1 x 1 raster see the whole sky.
    for dem in (flat(7, 9), np.array([[3.0]])):
        assert (velmora.sky_view_factor_compute(dem) == 1.0).all()
        assert (velmora.openness_positive(dem) == 90.0).all()
        assert (velmora.openness_negative(dem) == 90.0).all()
    c = 7
    # A peak one unit high: nothing above it; below it, 45 degrees at the first step of every direction.
    top = peak()
    assert velmora.openness_positive(top, 1.0, 8, 10)[c, c] == 90.0
    assert velmora.sky_view_factor_compute(top, 1.0, 8, 10)[c, c] == 1.0
    assert velmora.openness_negative(top, 1.0, 8, 10)[c, c] == pytest.approx(45.0, abs=1e-12)
    # A pit one unit deep: the mirror image.
    pit = -peak()
    assert velmora.openness_negative(pit, 1.0, 8, 10)[c, c] == 90.0
    assert velmora.openness_positive(pit, 1.0, 8, 10)[c, c] == pytest.approx(45.0, abs=1e-12)
    assert velmora.sky_view_factor_compute(pit, 1.0, 8, 10)[c, c] == pytest.approx(0.5, abs=1e-12)
    # Cell sizes 0 and NaN: no angle ever counts.
    rough = np.random.default_rng(4).normal(size=(8, 8))
    rough[3, 3] = np.nan
    for cs in (0.0, math.nan):
        svf = velmora.sky_view_factor_compute(rough, cs)
        assert np.isnan(svf[3, 3]) and (np.delete(svf.ravel(), 27) == 1.0).all()
        assert (np.delete(velmora.openness_negative(rough, cs).ravel(), 27) == 90.0).all()


def test_edge_cells_count_outward_directions_as_open():
    """A wall along the east edge: the centre of the west edge sees it eastwards only, and directions that
    leave the raster at once count as angle 0."""
    dem = np.zeros((5, 5))
    dem[:, 4] = 4.0
    svf = velmora.sky_view_factor_compute(dem, 1.0, 4, 10)  # south, east, north, west
    sine = math.sin(math.atan(1.0))
    assert svf[2, 0] == 1 - sine * sine / 4
    wind = velmora.wind_exposure_compute(dem, 1.0, 4, 10)  # north, east, south, west
    # From (0, 0): north and west leave at once (add nothing), south is level (0), east sees the wall at 4.
    assert wind[0, 0] == math.atan(1.0) * RAD_TO_DEG


def test_openness_of_a_mirrored_dem():
    """Positive openness of a DEM is negative openness of its negation, bit for bit (the elevation
    differences only change sign)."""
    dem = np.random.default_rng(8).normal(size=(30, 25)).cumsum(axis=0)
    dem[4, 4] = np.nan
    for n, radius in ((8, 6), (5, 12)):
        assert same(velmora.openness_positive(dem, 2.0, n, radius), velmora.openness_negative(-dem, 2.0, n, radius))


def test_symmetric_direction_sets_give_mirrored_results():
    """Under a left-right mirror an even direction set maps onto itself; the results mirror too, up to the
    rounding of the sines and cosines of the mirrored directions."""
    dem = np.random.default_rng(9).normal(size=(21, 26)).cumsum(axis=1)
    flip = np.ascontiguousarray(dem[:, ::-1])
    for fn in (velmora.sky_view_factor_compute, velmora.openness_positive, velmora.openness_negative,
               velmora.wind_exposure_compute):
        np.testing.assert_allclose(fn(flip, 1.0, 8, 6), fn(dem, 1.0, 8, 6)[:, ::-1], rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(velmora.horizon_angle_map_compute(flip, 1.0, 270.0, 8),
                               velmora.horizon_angle_map_compute(dem, 1.0, 90.0, 8)[:, ::-1], rtol=1e-12, atol=1e-12)


def test_direction_sets():
    """Three sky directions are south and 60 degrees either side of north; wind directions start north."""
    dem = np.zeros((9, 9))
    dem[0, 4] = 9.0  # due north of (4, 4): not among the three sky directions
    assert velmora.sky_view_factor_compute(dem, 1.0, 3, 10)[4, 4] == 1.0
    assert velmora.sky_view_factor_compute(dem, 1.0, 4, 10)[4, 4] < 1.0
    dem = np.zeros((9, 9))
    dem[8, 4] = 9.0  # due south
    assert velmora.sky_view_factor_compute(dem, 1.0, 3, 10)[4, 4] < 1.0
    assert velmora.wind_exposure_compute(dem, 1.0, 1, 10)[4, 4] == 0.0  # one direction: north, level


def test_wind_exposure_by_hand():
    plain = np.zeros((61, 61))
    assert (velmora.wind_exposure_compute(plain) == 0.0).all()
    plain[30, 30] = 1.0
    # Every direction's steepest angle is that of its farthest step, 30 cells away and one unit below.
    assert velmora.wind_exposure_compute(plain, 1.0, 8, 30)[30, 30] == pytest.approx(
        8 * math.atan(-1 / 30) * RAD_TO_DEG, abs=1e-9)
    plain[30, 30] = -1.0
    assert velmora.wind_exposure_compute(plain, 1.0, 8, 30)[30, 30] == pytest.approx(360.0, abs=1e-9)
    # Cell sizes 0 and NaN: no direction sees anything; NaN cells stay NaN.
    rough = np.random.default_rng(6).normal(size=(6, 6))
    rough[2, 2] = np.nan
    for cs in (0.0, math.nan):
        out = velmora.wind_exposure_compute(rough, cs)
        assert np.isnan(out[2, 2]) and (np.delete(out.ravel(), 14) == 0.0).all()


def test_infinite_elevations_keep_the_literal_angles():
    """An infinite elevation gives tangents of +-inf (angles +-90 degrees) and inf - inf gives NaN, which never
    counts: wind exposure counts a lone -90 as a seen angle, as the literal walk does."""
    dem = np.zeros((5, 6))
    dem[1, 1] = np.inf
    dem[3, 4] = -np.inf
    dem[2, 3] = np.inf
    for out, ref in ((velmora.wind_exposure_compute(dem, 1.0, 8, 3), oracle.wind_exposure(dem, 1.0, 8, 3)),
                     (velmora.sky_view_factor_compute(dem, 1.0, 8, 3), oracle.sky_view_factor(dem, 1.0, 8, 3)),
                     (velmora.openness_negative(dem, 1.0, 8, 3), oracle.openness(dem, 1.0, 8, 3, False))):
        assert same(out, ref)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda d: velmora.horizon_angle_map_compute(d, 1.0, 0.0, 0), "Algorithm error: Radius must be > 0"),
        (lambda d: velmora.sky_view_factor_compute(d, 1.0, 0, 10), "Algorithm error: Radius and directions must be > 0"),
        (lambda d: velmora.sky_view_factor_compute(d, 1.0, 16, 0), "Algorithm error: Radius and directions must be > 0"),
        (lambda d: velmora.openness_positive(d, 1.0, 0, 10), "Algorithm error: Radius and directions must be > 0"),
        (lambda d: velmora.openness_negative(d, 1.0, 8, 0), "Algorithm error: Radius and directions must be > 0"),
        (lambda d: velmora.wind_exposure_compute(d, 1.0, 8, 0), "Algorithm error: Radius must be > 0"),
        (lambda d: velmora.wind_exposure_compute(d, 1.0, 0, 0), "Algorithm error: Radius must be > 0"),
        (lambda d: velmora.wind_exposure_compute(d, 1.0, 0, 5),
         "Algorithm error: No directions selected for wind exposure"),
    ],
)
def test_horizon_measure_refusals(call, message):
    with pytest.raises(ValueError) as e:
        call(flat(3, 3))
    assert str(e.value) == message


def test_wind_arguments_convert_in_parameter_order():
    with pytest.raises(TypeError, match="argument 'directions'"):
        velmora.wind_exposure_compute(flat(3, 3), 1.0, 1.5, -1)


@pytest.mark.skipif(SANITIZED, reason="timing of a signal")
@pytest.mark.parametrize("fn", ["sky_view_factor_compute", "openness_negative", "wind_exposure_compute"])
def test_a_huge_direction_count_takes_no_memory_and_stops_on_interrupt(fn):
    """2^62 directions: nothing is sized by the count (the process has 1 GiB of address space), the call
    just runs, and Ctrl-C stops it."""
    code = textwrap.dedent(f"""
        import resource, sys, numpy as np, velmora
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
        print("start", flush=True)
        try:
            velmora.{fn}(np.zeros((6, 6)), 1.0, 2**62, 3)
        except KeyboardInterrupt:
            print("stopped", flush=True)
    """)
    out, err = interrupt_child(code, {"RAYON_NUM_THREADS": "2", "OPENBLAS_NUM_THREADS": "1"})
    assert out.strip() == "stopped", err


@pytest.mark.parametrize("directions", [10**11, 2**63, 2**64 - 1])
@pytest.mark.parametrize("shape", [(5, 7), (1, 1), (4, 0), (0, 4)])
def test_a_huge_direction_count_without_valid_cells_returns_at_once(directions, shape):
    # No cell can get a value, so no direction is walked (this once ran for hours to return NaN).
    dem = np.full(shape, np.nan)
    for call in (
        lambda: velmora.sky_view_factor_compute(dem, 1.0, directions, 10),
        lambda: velmora.openness_positive(dem, 1.0, directions, 10),
        lambda: velmora.openness_negative(dem, 1.0, directions, 10),
        lambda: velmora.wind_exposure_compute(dem, 1.0, directions, 10),
    ):
        out = call()
        assert out.shape == shape and np.isnan(out).all()


def test_rows_without_valid_cells_beside_valid_ones():
    # Whole NaN rows skip their directions; the other rows are untouched by that.
    dem = peak(9)
    dem[[0, 4, 8], :] = np.nan
    for n in (3, 8):
        assert same(velmora.sky_view_factor_compute(dem, 1.0, n, 5), oracle.sky_view_factor(dem, 1.0, n, 5))
        assert same(velmora.openness_negative(dem, 1.0, n, 5), oracle.openness(dem, 1.0, n, 5, False))
        assert same(velmora.wind_exposure_compute(dem, 1.0, n, 5), oracle.wind_exposure(dem, 1.0, n, 5))


# ---------------------------------------------------------------------------------------------------------
# Viewsheds.

VIEWSHEDS = [
    (velmora.viewshed_compute, oracle.viewshed),
    (velmora.viewshed_xdraw_compute, oracle.viewshed_xdraw),
]


@pytest.mark.parametrize("fn, ref", VIEWSHEDS, ids=["raycast", "xdraw"])
def test_viewsheds_match_the_literal_procedures(holed_dems, fn, ref):
    """Observers in the corners, on the edges and inside, rings and discs smaller and larger than the raster,
    a target height, and cell sizes 0 and NaN."""
    for dem in holed_dems:
        rows, cols = dem.shape
        places = ((0, 0), (0, cols - 1), (rows - 1, 0), (rows - 1, cols - 1), (rows // 2, 0), (0, cols // 2),
                  (rows // 2, cols // 2))
        for (orow, ocol) in places:
            if math.isnan(dem[orow, ocol]):
                continue
            for radius in (0, 1, 5, 100):
                for cs, th in ((1.0, 0.0), (7.3, 0.5), (0.0, 0.0), (math.nan, 0.0), (1.0, math.nan)):
                    assert same(fn(dem, cs, orow, ocol, 1.8, th, radius), ref(dem, cs, orow, ocol, 1.8, th, radius)), (
                        dem.shape, orow, ocol, radius, cs, th)


def test_a_ring_far_beyond_the_raster_casts_the_same_rays():
    """Rings of thousands of cells around small rasters: many rays read the same cells there, and each such
    run of rays is walked once (an edge with a long exact axis splits its runs over pieces); the mask is the one
    of casting every ray. Rings up to the largest accepted radius cost no more than the raster's extent."""
    rng = np.random.default_rng(5)
    dem = np.cumsum(np.cumsum(rng.normal(size=(95, 12)), axis=0), axis=1)
    dem[rng.random(dem.shape) < 0.03] = np.nan
    for orow, ocol in ((2, 5), (90, 3), (47, 11)):
        for radius in (13, 4500):
            assert same(velmora.viewshed_compute(dem, 2.0, orow, ocol, 1.8, 0.0, radius),
                        oracle.viewshed(dem, 2.0, orow, ocol, 1.8, 0.0, radius)), (orow, ocol, radius)
    small = np.cumsum(rng.normal(size=(20, 20)), axis=1)
    masks = [velmora.viewshed_compute(small, 1.0, 10, 10, 1.8, 0.0, r) for r in (2**24, 2**31 - 1, 2**31)]
    assert same(masks[0], oracle.viewshed(small, 1.0, 10, 10, 1.8, 0.0, 2**12))
    assert same(masks[1], masks[0]) and same(masks[2], masks[0])


@pytest.mark.parametrize("fn", [velmora.viewshed_compute, velmora.viewshed_xdraw_compute], ids=["raycast", "xdraw"])
def test_viewshed_basics(fn):
    one = fn(np.array([[2.0]]))
    assert one.dtype == np.uint8 and one.tolist() == [[1]]
    assert (fn(flat(9, 12), 1.0, 4, 5) == 1).all()
    # Cell size 0: every distance is 0, only the observer is seen.
    expected = np.zeros((6, 7), np.uint8)
    expected[2, 3] = 1
    assert (fn(flat(6, 7), 0.0, 2, 3) == expected).all()
    # Two cells at exactly equal tangents on one line are both seen.
    line = np.array([[0.0, 1.0, 2.0, 3.0]])
    assert fn(line, 1.0, 0, 0, 0.0).tolist() == [[1, 1, 1, 1]]


def test_viewshed_extents():
    """Ray casting covers the square of half-width R, XDraw the disc of radius R."""
    big = flat(15, 15)
    square = velmora.viewshed_compute(big, 1.0, 7, 7, 1.8, 0.0, 2)
    expected = np.zeros((15, 15), np.uint8)
    expected[5:10, 5:10] = 1
    assert (square == expected).all()
    rr, cc = np.mgrid[0:15, 0:15]
    disc = velmora.viewshed_xdraw_compute(big, 1.0, 7, 7, 1.8, 0.0, 3)
    assert (disc == (np.sqrt((rr - 7) ** 2 + (cc - 7) ** 2) <= 3)).all()
    # With the default radius XDraw's disc may leave far corners out.
    corner = velmora.viewshed_xdraw_compute(flat(10, 10), 1.0, 0, 0)
    assert corner[9, 9] == 0 and corner[0, 9] == 1 and corner[9, 0] == 1
    # Observer in a corner with the default ring: the whole raster, rays outwards end at once.
    assert (velmora.viewshed_compute(flat(10, 13), 1.0, 9, 12) == 1).all()


def test_viewshed_nan_cells():
    """A NaN cell ends a ray but does not block XDraw's view."""
    row = np.array([[5.0, 5.0, np.nan, 9.0, 9.0]])
    assert velmora.viewshed_xdraw_compute(row, 1.0, 0, 0, 0.0).tolist() == [[1, 1, 0, 1, 0]]
    assert velmora.viewshed_compute(row, 1.0, 0, 0, 0.0).tolist() == [[1, 1, 0, 0, 0]]


@pytest.mark.parametrize("fn", [velmora.viewshed_compute, velmora.viewshed_xdraw_compute], ids=["raycast", "xdraw"])
def test_viewshed_behind_a_wall(fn):
    """A closed ring of cells higher than the eye hides everything beyond it that is not higher."""
    dem = np.zeros((21, 21))
    dem[6:15, 6] = dem[6:15, 14] = dem[6, 6:15] = dem[14, 6:15] = 10.0
    out = fn(dem, 1.0, 10, 10)
    assert (out[6:15, 6:15][dem[6:15, 6:15] == 10.0] == 1).all()  # the wall is seen
    outside = np.ones((21, 21), bool)
    outside[6:15, 6:15] = False
    assert (out[outside] == 0).all()


@pytest.mark.parametrize("fn", [velmora.viewshed_compute, velmora.viewshed_xdraw_compute], ids=["raycast", "xdraw"])
def test_viewshed_refusals(fn):
    dem = flat(4, 4)
    with pytest.raises(ValueError, match=r"^Index out of bounds: \(5, 7\) in raster of size \(4, 4\)$"):
        fn(dem, 1.0, 5, 7)
    with pytest.raises(ValueError, match=r"^Index out of bounds: \(4, 0\) in raster of size \(4, 4\)$"):
        fn(dem, 1.0, 4, 0)
    holed = dem.copy()
    holed[1, 2] = np.nan
    for d, oh in ((holed, 1.8), (dem, math.nan)):
        with pytest.raises(ValueError, match="^Algorithm error: Observer is on NaN cell$"):
            fn(d, 1.0, 1, 2, oh)
    # Bounds are checked before the eye.
    with pytest.raises(ValueError, match="Index out of bounds"):
        fn(holed, 1.0, 9, 9, math.nan)
    with pytest.raises(OverflowError):
        fn(dem, 1.0, -1, 0)


def test_raycast_refuses_a_ring_no_raster_can_use():
    with pytest.raises(ValueError, match=r"^Invalid parameter: max_radius = 4294967296 "):
        velmora.viewshed_compute(flat(3, 3), 1.0, 1, 1, 1.8, 0.0, 2**32)
    # XDraw's disc is clipped to the raster whatever its radius.
    assert (velmora.viewshed_xdraw_compute(flat(3, 3), 1.0, 1, 1, 1.8, 0.0, 2**64 - 1) == 1).all()
