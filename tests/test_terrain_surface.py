"""Aspect, northness, eastness, hillshades, log transform and surface area ratio.

The per-cell references below re-derive each measure with Python's math module, which calls the same C
library functions, so that results can be compared to the last bit where the order of evaluation is fixed.
"""

import math

import numpy as np
import pytest

import velmora
from conftest import plane

NAN = float("nan")
DEG = 57.29577951308232
RAD = 0.017453292519943295
TWO_PI = 6.283185307179586


# ---------------------------------------------------------------- independent per-cell references


def horn(dem, r, c):
    z1, z2, z3 = dem[r - 1, c - 1], dem[r - 1, c], dem[r - 1, c + 1]
    z4, z6 = dem[r, c - 1], dem[r, c + 1]
    z7, z8, z9 = dem[r + 1, c - 1], dem[r + 1, c], dem[r + 1, c + 1]
    gx = (z3 + 2.0 * z6 + z9) - (z1 + 2.0 * z4 + z7)
    gy = (z7 + 2.0 * z8 + z9) - (z1 + 2.0 * z2 + z3)
    return float(gx), float(gy)


def window_ok(dem, r, c):
    rows, cols = dem.shape
    if not (1 <= r <= rows - 2 and 1 <= c <= cols - 2):
        return False
    return not np.isnan(dem[r - 1 : r + 2, c - 1 : c + 2]).any()


def reference(dem, fill, kernel):
    out = np.full(dem.shape, fill)
    for r in range(dem.shape[0]):
        for c in range(dem.shape[1]):
            if window_ok(dem, r, c):
                out[r, c] = kernel(r, c)
    return out


def ref_aspect_radians(dem, r, c):
    gx, gy = horn(dem, r, c)
    if abs(gx) < 1e-10 and abs(gy) < 1e-10:
        return None
    t = math.atan2(-gx, gy)
    return t + TWO_PI if t < 0 else t


def round_half_away(x):
    if math.isnan(x):
        return x
    a = abs(x)
    f = math.floor(a)
    return math.copysign(f + 1.0 if a - f >= 0.5 else f, x)


def surface_terms(dem, r, c, cell_size):
    d = abs(cell_size) * 1.0 * 8.0
    gx, gy = horn(dem, r, c)
    with np.errstate(all="ignore"):  # a zero cell size divides by zero, as the C++ does
        dzdx, dzdy = float(np.float64(gx) / d), float(np.float64(gy) / d)
    s = math.atan(math.sqrt(dzdx * dzdx + dzdy * dzdy))
    if abs(dzdx) < 1e-10 and abs(dzdy) < 1e-10:
        a = 0.0
    else:
        a = math.atan2(dzdy, -dzdx)
        if a < 0:
            a += TWO_PI
    return s, a


def ref_hillshade(dem, cell_size=1.0, azimuth=315.0, altitude=45.0):
    light = ((360.0 - azimuth) + 90.0) * RAD
    zen = (90.0 - altitude) * RAD

    def k(r, c):
        s, a = surface_terms(dem, r, c, cell_size)
        v = math.cos(zen) * math.cos(s) + (math.sin(s) * math.sin(zen)) * math.cos(light - a)
        v = 0.0 if v < 0 else (1.0 if v > 1 else v)
        return round_half_away(255.0 * v)

    return reference(dem, 0.0, k)


LIGHTS = [7.853981633974483, 6.806784082777885, 5.759586531581287, 4.71238898038469, 3.6651914291880923,
          2.6179938779914944]


def ref_multidirectional(dem, cell_size=1.0):
    zen = 45.0 * RAD

    def k(r, c):
        s, a = surface_terms(dem, r, c, cell_size)
        w_sum = t_sum = 0.0
        for phi in LIGHTS:
            d = phi - a
            h = math.cos(zen) * math.cos(s) + (math.sin(s) * math.sin(zen)) * math.cos(d)
            h = 0.0 if (math.isnan(h) or h < 0) else h
            w = 1.0 + math.cos(1.5707963267948966 + d) ** 2
            w_sum += w
            t_sum += h * w
        v = t_sum / w_sum if w_sum > 0 else 0.0
        v = 1.0 if math.isnan(v) else min(v, 1.0)
        return round_half_away(255.0 * v)

    return reference(dem, 0.0, k)


FAN = [(0, 1), (1, 1), (1, 0), (1, -1), (0, -1), (-1, -1), (-1, 0), (-1, 1)]


def ref_sar(dem, cell_size=1.0):
    w = h = abs(cell_size)

    def k(r, c):
        z0 = dem[r, c]
        planar = area = 0.0
        for i in range(8):
            (dra, dca), (drb, dcb) = FAN[i], FAN[(i + 1) % 8]
            za, zb = dem[r + dra, c + dca] - z0, dem[r + drb, c + dcb] - z0
            xa, ya, xb, yb = dca * w, -dra * h, dcb * w, -drb * h
            cx = ya * zb - za * yb
            cy = za * xb - xa * zb
            cz = xa * yb - ya * xb
            planar += 0.5 * math.sqrt(cz * cz)
            area += 0.5 * math.sqrt((cy * cy + cx * cx) + cz * cz)
        return area / planar if planar > 1e-20 else NAN

    return reference(dem, NAN, k)


def holed_dem(rows=9, cols=11, seed=7, holes=((4, 5),)):
    rng = np.random.default_rng(seed)
    dem = rng.normal(100.0, 15.0, size=(rows, cols))
    for r, c in holes:
        dem[r, c] = NAN
    return dem


def all_fill(values, fill):
    return np.isnan(values).all() if math.isnan(fill) else (values == fill).all()


def same(a, b):
    np.testing.assert_array_equal(a, b)  # NaN == NaN here; values bit for bit


# ---------------------------------------------------------------- the Python surface


@pytest.mark.parametrize(
    "fn, signature, doc",
    [
        (velmora.aspect_degrees, "(dem, cell_size=1.0)", "Compute aspect in degrees (0-360, 0=North, clockwise)."),
        (velmora.northness_compute, "(dem, cell_size=1.0)", "Compute northness (cos of aspect)."),
        (velmora.eastness_compute, "(dem, cell_size=1.0)", "Compute eastness (sin of aspect)."),
        (velmora.hillshade_compute, "(dem, cell_size=1.0, azimuth=315.0, altitude=45.0)",
         "Compute hillshade from a DEM."),
        (velmora.multidirectional_hillshade, "(dem, cell_size=1.0)", "Compute multidirectional hillshade."),
        (velmora.log_transform_compute, "(data)", "Sign-preserving log transform: f(x) = sign(x) * ln(1 + |x|)."),
        (velmora.surface_area_ratio_compute, "(dem, cell_size=1.0)", "Compute surface area ratio (Jenness 2004)."),
    ],
)
def test_signature_and_doc(fn, signature, doc):
    assert fn.__text_signature__ == signature
    assert fn.__doc__ == doc


WINDOW_FUNCTIONS = [
    (velmora.aspect_degrees, -1.0),
    (velmora.northness_compute, NAN),
    (velmora.eastness_compute, NAN),
    (velmora.hillshade_compute, 0.0),
    (velmora.multidirectional_hillshade, 0.0),
    (velmora.surface_area_ratio_compute, NAN),
]


@pytest.mark.parametrize("fn, fill", WINDOW_FUNCTIONS)
@pytest.mark.parametrize("shape", [(0, 5), (2, 5), (5, 2), (3, 3), (6, 7)])
def test_outer_ring_and_small_shapes(fn, fill, shape):
    out = fn(plane(*shape, east=1.3, south=0.7))
    assert out.shape == shape and out.dtype == np.float64
    interior = np.zeros(shape, bool)
    interior[1:-1, 1:-1] = True
    assert all_fill(out[~interior], fill)
    assert not np.isnan(out[interior]).any()


@pytest.mark.parametrize("fn, fill", WINDOW_FUNCTIONS)
def test_nan_blanks_its_own_window(fn, fill):
    dem = plane(8, 9, east=-1.1, south=0.4)
    dem[4, 5] = NAN
    out = fn(dem)
    blanked = np.zeros(dem.shape, bool)
    blanked[3:6, 4:7] = True
    interior = np.zeros(dem.shape, bool)
    interior[1:-1, 1:-1] = True
    assert all_fill(out[blanked], fill)
    assert not np.isnan(out[interior & ~blanked]).any()
    assert not (out[interior & ~blanked] == fill).any()


# ---------------------------------------------------------------- aspect, northness, eastness

# planes falling towards each compass direction: (rise per row southwards, per column eastwards) -> aspect
COMPASS_PLANES = [
    ((1, 0), 0.0),  # rising southwards: falls north
    ((1, -1), 45.0),
    ((0, -1), 90.0),
    ((-1, -1), 135.0),
    ((-1, 0), 180.0),
    ((-1, 1), 225.0),
    ((0, 1), 270.0),
    ((1, 1), 315.0),
]


@pytest.mark.parametrize("steps, degrees", COMPASS_PLANES)
def test_aspect_of_compass_planes(steps, degrees):
    dem = plane(5, 6, east=steps[1], south=steps[0])
    inner = (slice(1, -1), slice(1, -1))
    np.testing.assert_allclose(velmora.aspect_degrees(dem)[inner], degrees, atol=1e-12)
    np.testing.assert_allclose(velmora.northness_compute(dem)[inner], math.cos(degrees * RAD), atol=1e-12)
    np.testing.assert_allclose(velmora.eastness_compute(dem)[inner], math.sin(degrees * RAD), atol=1e-12)


@pytest.mark.parametrize(
    "dem",
    [np.zeros((5, 5)), np.full((5, 5), 250.0), plane(5, 5, east=2e-12, south=1e-12)],  # last: sums below 1e-10
    ids=["zero", "level", "near-flat"],
)
def test_flat_and_near_flat_have_no_aspect(dem):
    assert (velmora.aspect_degrees(dem) == -1.0).all()
    assert np.isnan(velmora.northness_compute(dem)).all()
    assert np.isnan(velmora.eastness_compute(dem)).all()


def test_aspect_family_matches_reference_bit_for_bit():
    dem = holed_dem()

    def deg(r, c):
        t = ref_aspect_radians(dem, r, c)
        return -1.0 if t is None else t * DEG

    def trig(f):
        def k(r, c):
            t = ref_aspect_radians(dem, r, c)
            return NAN if t is None else f(t)

        return k

    same(velmora.aspect_degrees(dem), reference(dem, -1.0, deg))
    same(velmora.northness_compute(dem), reference(dem, NAN, trig(math.cos)))
    same(velmora.eastness_compute(dem), reference(dem, NAN, trig(math.sin)))
    # a tiny negative angle wraps to 2pi itself: the one way to reach 360
    tilt = np.array([[0.0, 0.0, 0.0], [0.0, 0.0, 0.0], [0.0, 0.5, 1e-300]])
    assert velmora.aspect_degrees(tilt)[1, 1] == 360.0


@pytest.mark.parametrize("fn", [velmora.aspect_degrees, velmora.northness_compute, velmora.eastness_compute])
def test_direction_ignores_cell_size(fn):
    dem = holed_dem(holes=())
    same(fn(dem, cell_size=1.0), fn(dem, cell_size=-37.5))
    same(fn(dem), fn(dem, 0.0))


# ---------------------------------------------------------------- hillshades


@pytest.mark.parametrize("cell_size, azimuth, altitude", [(1.0, 315.0, 45.0), (30.0, 90.0, 30.0), (-2.0, 200.0, 70.0),
                                                          (0.5, -45.0, 10.0), (1.0, 720.0, 90.0)])
def test_hillshade_matches_reference_bit_for_bit(cell_size, azimuth, altitude):
    dem = holed_dem()
    out = velmora.hillshade_compute(dem, cell_size, azimuth, altitude)
    same(out, ref_hillshade(dem, cell_size, azimuth, altitude))
    assert ((out >= 0) & (out <= 255) & (out == np.round(out))).all()


@pytest.mark.parametrize("cell_size", [1.0, 30.0, 0.25])
def test_multidirectional_matches_reference_bit_for_bit(cell_size):
    dem = holed_dem()
    same(velmora.multidirectional_hillshade(dem, cell_size), ref_multidirectional(dem, cell_size))


def test_flat_dem_shades():
    dem = np.full((4, 5), 12.0)
    for out in (velmora.hillshade_compute(dem), velmora.multidirectional_hillshade(dem)):
        assert (out[1:-1, 1:-1] == 180.0).all()
    low_sun = velmora.hillshade_compute(dem, altitude=30.0)[1:-1, 1:-1]
    assert (low_sun == round_half_away(255 * math.cos(60 * RAD))).all()


def test_hillshade_light_direction():
    def shade(south, east, **kw):
        return velmora.hillshade_compute(plane(5, 5, east, south), **kw)[2, 2]

    # facing the default light (north-west) is brighter than facing away; the two flanks tie
    assert shade(1, 1) > shade(-1, -1)
    assert shade(-1, 1) == shade(1, -1)
    # a slope facing away from a low sun is fully shaded, reading like the border
    assert velmora.hillshade_compute(plane(5, 5, -5.0, -5.0), azimuth=315.0, altitude=10.0)[2, 2] == 0.0
    # overhead light depends on steepness only
    expected = round_half_away(255 * math.cos(math.atan(math.sqrt(0.5**2 + 0.25**2))))
    for az in (0.0, 123.0, 315.0):
        assert shade(0.25, -0.5, azimuth=az, altitude=90.0) == expected


def test_multidirectional_mirror_symmetry():
    dem = plane(5, 5, east=-0.7, south=0.3)
    base = velmora.multidirectional_hillshade(dem)[2, 2]
    for mirrored in (dem[::-1].copy(), dem[:, ::-1].copy(), dem[::-1, ::-1].copy()):
        assert velmora.multidirectional_hillshade(mirrored)[2, 2] == base


def test_hillshade_cell_size_matters_and_zero_is_not_an_error():
    dem = holed_dem(holes=())
    assert not np.array_equal(velmora.hillshade_compute(dem, 1.0), velmora.hillshade_compute(dem, 30.0))
    flat = np.full((4, 4), 5.0)
    # 0/0 derivatives: the single-light illumination is NaN and the clamp keeps it NaN
    assert np.isnan(velmora.hillshade_compute(flat, 0.0)[1:-1, 1:-1]).all()
    same(velmora.multidirectional_hillshade(flat, 0.0), ref_multidirectional(flat, 0.0))
    same(velmora.hillshade_compute(dem, 0.0), ref_hillshade(dem, 0.0))


# ---------------------------------------------------------------- log transform


def test_log_transform_values():
    e1 = math.e - 1.0
    data = np.array([[0.0, -0.0, e1, -e1], [np.inf, -np.inf, NAN, 5e-17]])
    out = velmora.log_transform_compute(data)
    same(out[0], [0.0, -0.0, math.log(e1 + 1.0), -math.log(e1 + 1.0)])
    assert not math.copysign(1, out[0, 0]) < 0 and math.copysign(1, out[0, 1]) < 0
    assert abs(out[0, 2] - 1.0) < 1e-15
    same(out[1, :3], [np.inf, -np.inf, NAN])
    assert out[1, 3] == 0.0  # ln(1 + 5e-17) rounds to ln(1): not a log1p


def test_log_transform_every_cell_bit_for_bit():
    rng = np.random.default_rng(3)
    data = rng.normal(0, 1, (6, 7)) * 10.0 ** rng.integers(-8, 8, (6, 7))
    expected = [[math.copysign(1.0, x) * math.log(abs(x) + 1.0) for x in row] for row in data.tolist()]
    same(velmora.log_transform_compute(data), np.array(expected))
    assert velmora.log_transform_compute(np.zeros((0, 3))).shape == (0, 3)


# ---------------------------------------------------------------- surface area ratio


def test_sar_reference_and_planes():
    dem = holed_dem()
    for cell in (1.0, 2.5, -4.0):
        same(velmora.surface_area_ratio_compute(dem, cell), ref_sar(dem, cell))
    inner = (slice(1, -1), slice(1, -1))
    assert (velmora.surface_area_ratio_compute(np.full((5, 5), 7.0))[inner] == 1.0).all()
    ramp = plane(5, 5, east=1.0)
    np.testing.assert_allclose(velmora.surface_area_ratio_compute(ramp)[inner], math.sqrt(2), rtol=1e-15)
    coarse = velmora.surface_area_ratio_compute(ramp, 10.0)[inner]
    np.testing.assert_allclose(coarse, math.sqrt(1.01), rtol=1e-15)
    assert np.isnan(velmora.surface_area_ratio_compute(ramp, 0.0)).all()
