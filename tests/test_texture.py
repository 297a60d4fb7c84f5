"""Sobel and Laplacian edges against scipy.ndimage on integer data, their NaN rules; GLCM texture against
scikit-image's co-occurrence matrix on windows that cover the whole raster, and its edge cases."""

import math

import numpy as np
import pytest
import scipy.ndimage as ndi

import velmora
from conftest import plane

NAN = np.nan

# ---------------------------------------------------------------- edges


@pytest.mark.parametrize(
    "fn, message",
    [
        (velmora.sobel_edge_compute, "Sobel requires at least 3x3 raster"),
        (velmora.laplacian_compute, "Laplacian requires at least 3x3 raster"),
    ],
)
@pytest.mark.parametrize("shape", [(2, 5), (5, 2), (0, 0), (1, 1)])
def test_edges_refuse_rasters_below_3x3(fn, message, shape):
    with pytest.raises(ValueError, match="^Algorithm error: " + message + "$"):
        fn(np.zeros(shape))


def test_edges_match_scipy_on_integer_data():
    # On integers every sum is exact, so the interiors agree bit for bit. scipy's sobel along an axis is the Horn
    # sum with the opposite sign convention, which the magnitude removes; its laplace is the same 4-neighbour sum.
    rng = np.random.default_rng(3)
    a = rng.integers(-50, 50, size=(23, 31)).astype(np.float64)
    sy, sx = ndi.sobel(a, axis=0), ndi.sobel(a, axis=1)
    sob, lap = velmora.sobel_edge_compute(a), velmora.laplacian_compute(a)
    np.testing.assert_array_equal(sob[1:-1, 1:-1], np.sqrt(sx * sx + sy * sy)[1:-1, 1:-1])
    np.testing.assert_array_equal(lap[1:-1, 1:-1], ndi.laplace(a)[1:-1, 1:-1])
    for out in (sob, lap):
        ring = np.ones(a.shape, bool)
        ring[1:-1, 1:-1] = False
        assert np.isnan(out[ring]).all()


def test_edges_on_planes_and_a_parabola():
    p = plane(6, 7, east=1.0)
    assert (velmora.sobel_edge_compute(p)[1:-1, 1:-1] == 8.0).all()
    assert (velmora.laplacian_compute(p)[1:-1, 1:-1] == 0.0).all()
    assert (velmora.laplacian_compute(plane(6, 7, east=1.0) ** 2)[1:-1, 1:-1] == 2.0).all()
    out = velmora.sobel_edge_compute(np.arange(9.0).reshape(3, 3))
    assert np.isnan(out).sum() == 8 and out[1, 1] == math.sqrt(8.0**2 + 24.0**2)


def test_edges_read_missing_cells_their_own_way():
    a = np.ones((5, 5))
    a[2, 2] = NAN
    sob, lap = velmora.sobel_edge_compute(a), velmora.laplacian_compute(a)
    # Sobel: NaN neighbours read as 0 and the centre is never read.
    assert sob[2, 2] == 0.0
    for r, c in ((1, 2), (3, 2), (2, 1), (2, 3)):
        assert sob[r, c] == 2.0
    for r, c in ((1, 1), (1, 3), (3, 1), (3, 3)):
        assert sob[r, c] == math.sqrt(2.0)
    # Laplacian: NaN as soon as one of its five cells is; corners are not read.
    for r, c in ((2, 2), (1, 2), (3, 2), (2, 1), (2, 3)):
        assert np.isnan(lap[r, c])
    for r, c in ((1, 1), (1, 3), (3, 1), (3, 3)):
        assert lap[r, c] == 0.0
    # Infinities are data: they are not replaced and propagate through the sums.
    b = np.ones((5, 5))
    b[0, 0] = np.inf
    assert velmora.sobel_edge_compute(b)[1, 1] == np.inf


# ---------------------------------------------------------------- GLCM

TEXTURES = ["contrast", "energy", "homogeneity", "correlation", "entropy", "dissimilarity"]


@pytest.mark.parametrize("texture", TEXTURES)
@pytest.mark.parametrize("shape, radius, distance", [((7, 9), 1, 1), ((6, 8), 2, 3), ((5, 5), 1, 0), ((4, 6), 3, 2)])
def test_glcm_matches_the_literal_procedure(texture, shape, radius, distance):
    # Bit for bit: the counts slide with the window and only non-empty entries are summed, both exact.
    from oracles.texture import glcm

    rng = np.random.default_rng(sum(shape) + radius)
    a = rng.normal(size=shape)
    a[rng.random(shape) < 0.15] = NAN
    a[0, 1] = np.inf  # not finite: neither in the range nor in any pair
    np.testing.assert_array_equal(velmora.haralick_glcm_compute(a, radius, distance, texture), glcm(a, radius, distance, texture))


@pytest.mark.parametrize("texture", TEXTURES)
def test_glcm_on_plateaus_matches_the_literal_procedure(texture):
    # Plateaus make most pairs of the column that leaves a window equal to those of the column that enters it,
    # and many windows equal to their west neighbour's: both shortcuts must give the rebuilt matrix's value.
    from oracles.texture import glcm

    rng = np.random.default_rng(11)
    a = np.repeat(np.repeat(rng.integers(0, 4, size=(4, 5)).astype(float), 3, axis=0), 3, axis=1)[:11, :13].copy()
    a[4:6, 7:9] = NAN
    for radius, distance in ((1, 1), (2, 2)):
        np.testing.assert_array_equal(velmora.haralick_glcm_compute(a, radius, distance, texture), glcm(a, radius, distance, texture))


def _skimage_features(a, distance):
    from skimage.feature import graycomatrix

    q = np.floor((a - a.min()) / (a.max() - a.min()) * 31 + 0.5).astype(np.uint8)
    angles = [0, np.pi / 4, np.pi / 2, 3 * np.pi / 4]
    m = graycomatrix(q, [distance], angles, levels=32, symmetric=True).sum(axis=(2, 3)).astype(float)
    p = m / m.sum()
    i, j = np.indices(p.shape)
    mi, mj = (i * p).sum(), (j * p).sum()
    si, sj = np.sqrt(((i - mi) ** 2 * p).sum()), np.sqrt(((j - mj) ** 2 * p).sum())
    nz = p[p > 0]
    return {
        "contrast": ((i - j) ** 2 * p).sum(),
        "energy": (p * p).sum(),
        "homogeneity": (p / (1 + np.abs(i - j))).sum(),
        "correlation": ((i - mi) * (j - mj) * p).sum() / (si * sj),
        "entropy": -(nz * np.log(nz)).sum(),
        "dissimilarity": (np.abs(i - j) * p).sum(),
    }


@pytest.mark.parametrize("seed", [1, 2])
def test_glcm_of_a_whole_raster_window_matches_skimage(seed):
    # Distance 1 only: scikit-image rounds its diagonal offsets to the nearest cell of a circle, (1, 1) for 2.
    rng = np.random.default_rng(seed)
    a = np.cumsum(rng.normal(size=(12, 15)), axis=1)
    expected = _skimage_features(a, 1)
    for texture in TEXTURES:
        out = velmora.haralick_glcm_compute(a, 20, 1, texture)
        np.testing.assert_allclose(out, expected[texture], rtol=1e-12, err_msg=texture)


@pytest.mark.parametrize(
    "data, radius, distance, expected",
    [
        # One east pair of levels 0 and 31.
        ([[0.0, 1.0]], 1, 1, {"contrast": 961.0, "dissimilarity": 31.0, "energy": 0.5, "asm": 0.5,
                              "homogeneity": 0.03125, "idm": 0.03125, "entropy": math.log(2), "correlation": -1.0}),
        # The first cell's partner lies outside its window; the NaN cell still gets a value; the last has no pair.
        ([[0.0, NAN, 1.0]], 1, 2, {"contrast": [961.0, 961.0, NAN]}),
        # Distance 0 pairs each pixel with itself.
        ([[0.0, 1.0], [2.0, 3.0]], 1, 0, {"contrast": 0.0, "dissimilarity": 0.0, "homogeneity": 1.0}),
    ],
)
def test_glcm_small_cases(data, radius, distance, expected):
    a = np.array(data)
    for texture, value in expected.items():
        out = velmora.haralick_glcm_compute(a, radius, distance, texture)
        np.testing.assert_array_equal(out, np.broadcast_to(value, a.shape), err_msg=texture)


def test_glcm_defaults_and_aliases():
    rng = np.random.default_rng(4)
    a = rng.normal(size=(9, 10))
    np.testing.assert_array_equal(velmora.haralick_glcm_compute(a), velmora.haralick_glcm_compute(a, 3, 1, "contrast"))
    np.testing.assert_array_equal(velmora.haralick_glcm_compute(a, texture="asm"), velmora.haralick_glcm_compute(a, texture="energy"))
    np.testing.assert_array_equal(velmora.haralick_glcm_compute(a, texture="idm"), velmora.haralick_glcm_compute(a, texture="homogeneity"))


@pytest.mark.parametrize(
    "data, kwargs, error",
    [
        (np.full((3, 3), 2.0), {}, "Algorithm error: Raster has no value range for GLCM"),
        (np.full((3, 3), NAN), {}, "Algorithm error: Raster has no value range for GLCM"),
        (np.array([[np.inf, -np.inf, 1.0]]), {}, "Algorithm error: Raster has no value range for GLCM"),
        (np.zeros((0, 4)), {}, "Algorithm error: Raster has no value range for GLCM"),
        (np.arange(4.0).reshape(2, 2), {"radius": 0}, "Algorithm error: GLCM radius must be > 0"),
        (np.arange(4.0).reshape(2, 2), {"texture": "Contrast"}, "Unknown texture type: Contrast"),
        (np.full((3, 3), NAN), {"texture": "bogus"}, "Unknown texture type: bogus"),
    ],
)
def test_glcm_refusals(data, kwargs, error):
    with pytest.raises(ValueError, match="^" + error + "$"):
        velmora.haralick_glcm_compute(data, **kwargs)


def test_glcm_huge_radius_and_distance():
    # Offsets of up to 2^64 - 1 are compared unsigned: a huge radius is the whole raster, a huge distance leaves
    # no pair (NaN everywhere) instead of wrapping onto other cells.
    rng = np.random.default_rng(9)
    a = rng.normal(size=(17, 19))
    whole = velmora.haralick_glcm_compute(a, 19, 1, "entropy")
    for huge in (2**31, 2**32 + 1, 2**63, 2**64 - 1):
        np.testing.assert_array_equal(velmora.haralick_glcm_compute(a, huge, 1, "entropy"), whole)
        assert np.isnan(velmora.haralick_glcm_compute(a, 2, huge)).all()
    # A range wider than the largest double gives NaN quotients at the top: those cells are level 0.
    b = np.array([[-1e308, 1e308, 0.0]])
    np.testing.assert_array_equal(velmora.haralick_glcm_compute(b, 1, 1, "contrast"), [[0.0, 0.0, 0.0]])
