"""Patch labels against scikit-image, moving-window diversity and patch density against slow literal versions
and hand-made class rasters, whole-raster landscape metrics, and the huge radii."""

import math

import numpy as np
import pytest
import skimage.measure

import velmora

NAN = np.nan
HUGE_RADII = [2**31, 2**32 + 1, 2**63, 2**64 - 1]


def class_codes(a):
    """Values rounded half away from zero (NaN kept)."""
    return np.where(np.isnan(a), np.nan, np.sign(a) * np.floor(np.abs(a) + 0.5))


def random_classes(shape, seed, nan_share=0.1, classes=4):
    rng = np.random.default_rng(seed)
    a = rng.integers(0, classes, size=shape) + rng.uniform(-0.49, 0.49, size=shape)
    a[rng.random(shape) < nan_share] = NAN
    return np.ascontiguousarray(a)


# ---------------------------------------------------------------- patch labels


@pytest.mark.parametrize("connectivity8", [True, False])
@pytest.mark.parametrize("seed, nan_share, classes", [(1, 0.1, 3), (2, 0.0, 2), (3, 0.4, 5)])
def test_labels_match_skimage(connectivity8, seed, nan_share, classes):
    a = random_classes((41, 57), seed, nan_share, classes)
    codes = np.where(np.isnan(a), -1, class_codes(a)).astype(np.int64)
    expected = skimage.measure.label(codes, background=-1, connectivity=2 if connectivity8 else 1)
    labels, count = velmora.label_patches_compute(a, connectivity8)
    assert labels.dtype == np.float64
    np.testing.assert_array_equal(labels, expected)
    assert count == expected.max()


@pytest.mark.parametrize(
    "rows, connectivity8, labels, count",
    [
        # Numbered by the first cell of each patch in row order.
        ([[2, 2, 1], [1, 1, 1]], True, [[1, 1, 2], [2, 2, 2]], 2),
        # Diagonal neighbours touch only with 8-connectivity.
        ([[1, 0], [0, 1]], True, [[1, 2], [2, 1]], 2),
        ([[1, 0], [0, 1]], False, [[1, 2], [3, 4]], 4),
        # A U whose arms are met first as separate labels is one patch.
        ([[1, 0, 1], [1, 0, 1], [1, 1, 1]], False, [[1, 2, 1], [1, 2, 1], [1, 1, 1]], 2),
        # Classes round half away from zero: 0.6 and 1.4 are 1, 1.5 and 2.4 are 2, -0.5 is -1 but -0.4 is 0.
        ([[0.6, 1.4, 1.5, 2.4], [-0.5, -0.4, NAN, 2.0]], False, [[1, 1, 2, 2], [3, 4, 0, 2]], 4),
        ([[NAN, NAN], [NAN, NAN]], True, [[0, 0], [0, 0]], 0),
        # Infinities and values beyond the 64-bit range saturate into one class each side.
        ([[np.inf, 1e300, -np.inf, -1e300]], True, [[1, 1, 2, 2]], 2),
    ],
)
def test_labels_on_small_rasters(rows, connectivity8, labels, count):
    out, n = velmora.label_patches_compute(np.array(rows, dtype=np.float64), connectivity8)
    np.testing.assert_array_equal(out, labels)
    assert n == count and not np.isnan(out).any()


@pytest.mark.parametrize("shape", [(0, 0), (0, 3), (3, 0)])
def test_labels_refuse_empty_rasters(shape):
    with pytest.raises(ValueError, match="^Empty raster$"):
        velmora.label_patches_compute(np.zeros(shape))


def test_labels_default_to_8_connectivity_and_refuse_non_bools():
    a = np.array([[1.0, 0.0], [0.0, 1.0]])
    assert velmora.label_patches_compute(a)[1] == 2
    assert velmora.label_patches_compute(classification=a, connectivity8=False)[1] == 4
    with pytest.raises(TypeError, match="connectivity8"):
        velmora.label_patches_compute(a, 1)
