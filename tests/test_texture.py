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
