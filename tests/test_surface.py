"""Daily solar radiation, DEM-error slope uncertainty and contour lines."""

import math

import numpy as np
import pytest

import velmora
from conftest import plane
from oracles.surface import cell_total, sun_path


def interior(a):
    return a[1:-1, 1:-1]


def ring(a):
    return np.concatenate([a[0], a[-1], a[:, 0], a[:, -1]])


def radians_of(dem, cell_size):
    """Slope and aspect in radians exactly as the radiation function derives them."""
    k = 0.017453292519943295
    slope = velmora.slope(dem, cell_size) * k
    aspect = velmora.aspect_degrees(dem, cell_size)
    return slope, np.where(np.isfinite(aspect), aspect * k, aspect)


# ---------------------------------------------------------------- solar radiation

# (latitude, day, sunrise, sunset, sun-up steps): equator on the equinox and both solstices, mid-latitude,
# polar day (both ends of the day sampled: 49 steps) and polar night at 80 degrees and at both poles.
DAYS = [
    (45.0, 172, 4.3, 19.7, 30),  # 31 steps kept; the sun sits on the horizon at the first
    (45.0, 355, 7.7, 16.3, 18),
    (0.0, 80, 6.0, 18.0, 25),
    (0.0, 172, 6.0, 18.0, 25),
    (0.0, 355, 6.0, 18.0, 25),
    (80.0, 172, 0.0, 24.0, 49),
    (80.0, 355, 12.0, 12.0, 0),
    (90.0, 172, 0.0, 24.0, 49),
    (90.0, 355, 12.0, 12.0, 0),
    (-90.0, 172, 12.0, 12.0, 0),
    (-90.0, 355, 0.0, 24.0, 49),
]


@pytest.mark.parametrize("latitude,day,sunrise,sunset,up", DAYS)
def test_flat_dem_gets_the_horizontal_day_total(latitude, day, sunrise, sunset, up):
    path = sun_path(latitude, day)
    assert path[0] == pytest.approx(sunrise, abs=0.05) and path[1] == pytest.approx(sunset, abs=0.05)
    assert len(path[2]) == up
    out = velmora.solar_radiation_compute(np.full((5, 6), 250.0), 30.0, latitude, day)
    assert np.isnan(ring(out)).all()
    expected = cell_total(0.0, -0.017453292519943295, path)
    assert (interior(out) == expected).all()  # the same bits as the literal model
    assert expected == pytest.approx(path[3], rel=1e-12)  # beam plus diffuse on a horizontal surface
    if up == 0:
        assert (interior(out) == 0.0).all() and not np.signbit(interior(out)).any()


def test_pole_in_polar_day_sees_the_same_sun_all_day():
    # At the pole the altitude is the declination at every step: 49 half-hour steps of one irradiance.
    g = 171 * 6.283185307179586 / 365
    delta = (-0.399912 * math.cos(g) + 0.006918 + 0.070257 * math.sin(g) - 0.006758 * math.cos(2 * g)
             + 0.000907 * math.sin(2 * g) - 0.002697 * math.cos(3 * g) + 0.00148 * math.sin(3 * g))
    sin_h = math.sin(delta)
    m = 1 / (sin_h + 0.50572 * (math.degrees(delta) + 6.07995) ** -1.6364)
    hourly = 1367.0 * sin_h * (0.3 + 0.7**m)
    out = velmora.solar_radiation_compute(np.zeros((3, 3)), 1.0, 90.0, 172)
    assert out[1, 1] == pytest.approx(49 * 0.5 * hourly, rel=1e-9)


def test_rough_terrain_matches_the_literal_model(rough_dem):
    dem = rough_dem * 3.0
    dem[10, 10] = np.nan
    dem[30:40, 50:60] = 12.0  # a level patch
    out = velmora.solar_radiation_compute(dem, 10.0, 38.5, 200)
    slope, aspect = radians_of(dem, 10.0)
    path = sun_path(38.5, 200)
    expected = np.array([[cell_total(b, a, path) for b, a in zip(br, ar)] for br, ar in zip(slope, aspect)])
    assert np.array_equal(out, expected, equal_nan=True)
    assert np.isnan(out[9:12, 9:12]).all() and np.isfinite(out[8, 8]) and np.isfinite(interior(out)).sum() > 4000


def tilted(facing, degrees=30.0, n=5, cell=10.0):
    """A plane falling `degrees` towards the compass direction `facing`."""
    drop = math.tan(math.radians(degrees)) * cell
    east, south = {"north": (0, drop), "south": (0, -drop), "east": (-drop, 0), "west": (drop, 0)}[facing]
    return plane(n, n, east, south)


@pytest.mark.parametrize("latitude,day,sunny,shaded", [
    (45.0, 172, "south", "north"),
    (45.0, 355, "south", "north"),
    (-45.0, 355, "north", "south"),
])
def test_slope_facing_the_sun_gets_more(latitude, day, sunny, shaded):
    totals = {f: velmora.solar_radiation_compute(tilted(f), 10.0, latitude, day)[2, 2] for f in (sunny, shaded)}
    assert totals[sunny] > totals[shaded] + 1000.0


@pytest.mark.parametrize("latitude,day", [(0.0, 80), (0.0, 355), (80.0, 172)])
def test_east_and_west_faces_share_a_day_sampled_symmetrically(latitude, day):
    # The equator's samples (6 to 18) and a polar day's (0 to 24) fall symmetrically about noon, so the
    # afternoon azimuths must mirror the morning ones.
    east, west = (velmora.solar_radiation_compute(tilted(f), 10.0, latitude, day)[2, 2] for f in ("east", "west"))
    assert east == pytest.approx(west, rel=1e-9)


@pytest.mark.parametrize("kwargs,exc,text", [
    ({"day": 0}, ValueError, "Algorithm error: Day must be 1-365"),
    ({"day": 366}, ValueError, "Algorithm error: Day must be 1-365"),
    ({"day": -1}, OverflowError, None),
    ({"day": 2**32}, OverflowError, None),
    ({"latitude": math.nan}, ValueError, "Algorithm error: Latitude must be finite"),
    ({"latitude": math.inf}, ValueError, "Algorithm error: Latitude must be finite"),
    ({"latitude": -math.inf}, ValueError, "Algorithm error: Latitude must be finite"),
])
def test_solar_refusals(kwargs, exc, text):
    with pytest.raises(exc) as err:
        velmora.solar_radiation_compute(np.zeros((4, 4)), **kwargs)
    if text:
        assert str(err.value) == text


def test_solar_small_and_extreme_inputs():
    for shape in [(0, 0), (2, 7), (7, 2)]:
        out = velmora.solar_radiation_compute(np.zeros(shape))
        assert out.shape == shape and np.isnan(out).all()
    # Latitudes beyond the pole are used as they are.
    assert np.isfinite(velmora.solar_radiation_compute(np.zeros((3, 3)), latitude=120.0)[1, 1])


# ---------------------------------------------------------------- DEM-error uncertainty

def ey_slope(w, h):
    p = (w[0, 2] + w[1, 2] + w[2, 2] - w[0, 0] - w[1, 0] - w[2, 0]) / (6 * h)
    q = (w[0, 0] + w[0, 1] + w[0, 2] - w[2, 0] - w[2, 1] - w[2, 2]) / (6 * h)
    return math.atan(math.hypot(p, q))


def propagated_slope_error(w, h, sigma, eps=1e-5):
    """sigma times the root of the summed squared partials of the slope angle, by central differences."""
    total = 0.0
    for i in range(3):
        for j in range(3):
            up, dn = w.copy(), w.copy()
            up[i, j] += eps
            dn[i, j] -= eps
            total += ((ey_slope(up, h) - ey_slope(dn, h)) / (2 * eps)) ** 2
    return sigma * math.sqrt(total)


@pytest.mark.parametrize("h,sigma", [(1.0, 1.0), (2.0, 3.0), (30.0, 0.5)])
def test_uncertainty_on_a_horizontal_plane(h, sigma):
    out = velmora.uncertainty_slope(np.full((4, 5), 7.0), h, sigma)
    assert np.isnan(ring(out)).all()
    assert np.allclose(interior(out), math.atan(math.sqrt(2 * sigma**2 / (9 * h**2))), rtol=1e-14, atol=0)


@pytest.mark.parametrize("east,south,h,sigma", [(1.0, 0.0, 1.0, 1.0), (3.0, -2.0, 10.0, 2.0), (1e-9, 0.0, 1.0, 1.0)])
def test_uncertainty_on_tilted_planes(east, south, h, sigma):
    p, q = east / h, -south / h
    k = p * p + q * q
    out = velmora.uncertainty_slope(plane(5, 6, east, south), h, sigma)
    assert np.allclose(interior(out), sigma / (math.sqrt(6) * h * (1 + k)), rtol=1e-9, atol=0)


def test_uncertainty_on_a_quadric_matches_numerical_propagation():
    row, col = np.mgrid[0:9, 0:11].astype(np.float64)
    h = 5.0
    x, y = (col - 5) * h, -(row - 4) * h
    dem = np.ascontiguousarray(0.03 * x * x - 0.05 * y * y + 0.02 * x * y + 0.7 * x - 0.4 * y)
    out = velmora.uncertainty_slope(dem, h, 1.5)
    for r in range(1, 8):
        for c in range(1, 10):
            assert out[r, c] == pytest.approx(propagated_slope_error(dem[r - 1:r + 2, c - 1:c + 2], h, 1.5), rel=1e-6)
    assert np.array_equal(velmora.uncertainty_slope(dem, h, 3.0), 2 * out, equal_nan=True)


def test_uncertainty_windows_and_refusals():
    dem = plane(7, 7, 1.0, 0.5)
    dem[3, 3] = np.nan
    out = velmora.uncertainty_slope(dem)
    bad = np.zeros((7, 7), bool)
    bad[2:5, 2:5] = True  # the NaN centre and every window that holds it
    assert np.isnan(out[bad]).all() and np.isfinite(interior(out)[~interior(bad)]).all()
    for shape in [(2, 6), (6, 2), (0, 0)]:
        assert np.isnan(velmora.uncertainty_slope(np.zeros(shape))).all()
    assert np.isnan(velmora.uncertainty_slope(plane(4, 4, 1.0), dem_rmse=math.nan)).all()
    for rmse in (0.0, -1.0):
        with pytest.raises(ValueError, match=r"^Algorithm error: DEM RMSE must be > 0$"):
            velmora.uncertainty_slope(np.zeros((4, 4)), dem_rmse=rmse)


# ---------------------------------------------------------------- contour lines

NAN = math.nan

# (dem rows, interval, expected rows)
CONTOUR_CASES = [
    ([[5.0, 15.0]], 10.0, [[10.0, NAN]]),
    ([[10.0, 12.0]], 10.0, [[10.0, NAN]]),  # the lower end on a level counts
    ([[12.0, 10.0]], 10.0, [[10.0, NAN]]),  # whichever side is higher
    ([[11.0, 12.0], [25.0, 0.0]], 10.0, [[20.0, 0.0], [0.0, NAN]]),  # no level to the right: the lower pair
    ([[3.0, 35.0]], 10.0, [[10.0, NAN]]),  # several levels: the lowest
    ([[-15.0, -5.0]], 10.0, [[-10.0, NAN]]),
    ([[0.0, 1e-15], [0.0, 3e-15]], 10.0, [[NAN, NAN], [0.0, NAN]]),  # closer than 1e-15 is no pair
    ([[NAN, 5.0], [15.0, 15.0]], 10.0, [[NAN, 10.0], [NAN, NAN]]),  # NaN neither marks nor pairs
    ([[4.0, NAN], [15.0, 1.0]], 10.0, [[10.0, NAN], [10.0, NAN]]),
    ([[7.0] * 3] * 3, 10.0, [[NAN] * 3] * 3),
    ([[5.0, 15.0]], math.nan, [[NAN, NAN]]),
    ([[5.0, 15.0]], math.inf, [[NAN, NAN]]),
]


@pytest.mark.parametrize("dem,interval,expected", CONTOUR_CASES)
def test_contour_pairs(dem, interval, expected):
    out = velmora.contour_lines_compute(np.array(dem), 1.0, interval)
    assert np.array_equal(out, np.array(expected), equal_nan=True)


def test_contour_plane_rising_east():
    # Column c holds c: a level in [c, c + 1] marks the cell; the last column and equal rows give nothing.
    out = velmora.contour_lines_compute(plane(3, 12, 1.0), interval=2.5)
    expected = [0.0, NAN, 2.5, NAN, 5.0, 5.0, NAN, 7.5, NAN, 10.0, 10.0, NAN]
    for r in range(3):
        assert np.array_equal(out[r], expected, equal_nan=True)


def test_contour_cone():
    row, col = np.mgrid[0:5, 0:5].astype(np.float64)
    cone = np.hypot(row - 2, col - 2)  # 0 at the centre, sqrt(2), 2, sqrt(5), sqrt(8) outwards
    out = velmora.contour_lines_compute(cone, 7.0, 1.5)
    marks = {
        (2, 2): 0.0,  # 0 -> 1 to the right: level 0 at the lower end
        (2, 1): 0.0,  # 1 -> 0: falling pairs mark too
        (2, 3): 1.5,  # 1 -> 2
        (2, 0): 1.5,  # 2 -> 1
        (3, 3): 1.5,  # sqrt(2) -> sqrt(5)
        (3, 2): 1.5,  # 1 -> sqrt(2) has none; below 1 -> 2 has 1.5
        (1, 2): 0.0,  # 1 -> sqrt(2) has none; below 1 -> 0 has 0
        (0, 2): 1.5,  # 2 -> sqrt(5) has none; below 2 -> 1
        (0, 0): NAN,  # sqrt(8) -> sqrt(5) either way: no level of 1.5 in between
        (1, 1): NAN,  # sqrt(2) -> 1 both ways
        (2, 4): NAN,  # 2 -> sqrt(5) below
        (4, 4): NAN,  # the last corner has no pair
    }
    for (r, c), level in marks.items():
        assert np.array_equal(out[r, c], level, equal_nan=True), (r, c)


def test_contour_refusals_and_cell_size():
    dem = np.ascontiguousarray(np.random.default_rng(3).uniform(-50, 50, size=(20, 30)))
    assert np.array_equal(velmora.contour_lines_compute(dem, 1.0, 7.0), velmora.contour_lines_compute(dem, 90.0, 7.0),
                          equal_nan=True)
    for interval in (0.0, -10.0):
        with pytest.raises(ValueError, match=r"^Algorithm error: Contour interval must be > 0$"):
            velmora.contour_lines_compute(dem, interval=interval)
    assert velmora.contour_lines_compute(np.zeros((0, 3))).shape == (0, 3)
