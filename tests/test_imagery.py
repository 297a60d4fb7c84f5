"""Spectral indices, morphology and focal statistics: hand-computed pixels at the thresholds, grey morphology
against scipy.ndimage on the interior, focal statistics against NaN-aware NumPy over the clipped windows."""

import numpy as np
import pytest

import velmora

NAN = np.nan
HUGE_RADII = [2**31, 2**63, 2**64 - 1]


def px(*values):
    """Each value as its own 1 x 1 band."""
    return [np.array([[v]], dtype=np.float64) for v in values]


# ---------------------------------------------------------------- spectral indices

NORMALIZED_DIFFERENCES = ["ndvi_compute", "ndwi_compute", "normalized_diff", "mndwi_compute", "nbr_compute",
                          "ndre_compute", "gndvi_compute", "ngrdi_compute", "ndsi_compute", "ndbi_compute",
                          "ndmi_compute"]


@pytest.mark.parametrize(
    "name, bands, kwargs, expected",
    [
        ("normalized_diff", (0.0, 0.0), {}, NAN),  # denominator 0
        ("normalized_diff", (6e-11, 0.0), {}, NAN),  # below the least denominator
        ("normalized_diff", (1e-10, 0.0), {}, 1.0),  # exactly the least denominator is used
        ("normalized_diff", (-1e-10, 0.0), {}, 1.0),
        ("ndvi_compute", (0.5, 0.1), {}, 0.4 / 0.6),
        ("ndvi_compute", (0.1, 0.5), {}, -0.4 / 0.6),
        ("ndvi_compute", (np.inf, 1.0), {}, NAN),  # inf / inf
        ("ndvi_compute", (np.inf, -np.inf), {}, NAN),  # a NaN denominator passes the test, then divides
        ("reci_compute", (4.0, 0.0), {}, NAN),
        ("reci_compute", (4.0, 2.0), {}, 1.0),
        ("reci_compute", (4.0, 5e-11), {}, NAN),
        ("msavi_compute", (0.5, -0.1), {}, NAN),  # negative discriminant
        ("msavi_compute", (0.5, 0.0), {}, 1.0),  # discriminant exactly 0
        ("msavi_compute", (1.0, 0.0), {}, 1.0),
        ("savi_compute", (0.3, 0.3), {"l_factor": 2.0}, 0.0),
        ("savi_compute", (0.6, 0.2), {}, (0.5 + 1.0) * ((0.6 - 0.2) / ((0.6 + 0.2) + 0.5))),
        ("savi_compute", (0.0, 0.0), {"l_factor": 0.0}, NAN),
        ("evi_compute", (1.0, 0.0, 0.0), {}, 1.25),
        ("evi_compute", (1.0, 0.1, 0.0), {}, ((1.0 - 0.1) * 2.5) / (1.0 + ((1.0 + 6.0 * 0.1) - 7.5 * 0.0))),
        ("evi_compute", (0.7, 0.2, 0.1), {"g": 3.0, "c1": 5.0, "c2": 2.0, "l": 0.5},
         ((0.7 - 0.2) * 3.0) / (0.5 + ((0.7 + 5.0 * 0.2) - 2.0 * 0.1))),
        ("evi_compute", (1.0, 0.0, 0.0), {"l": -1.0}, NAN),  # d = -1 + 1 = 0
        ("evi2_compute", (1.0, 0.0), {}, 1.25),
        ("evi2_compute", (0.5, 0.2), {}, ((0.5 - 0.2) * 2.5) / ((0.5 + 2.4 * 0.2) + 1.0)),
        ("evi2_compute", (0.0, -1.0 / 2.4), {}, NAN),
        # bsi(swir, nir, red, blue) computes ((swir + red) - (nir + blue)) / (swir + red + nir + blue)
        ("bsi_compute", (0.3, 0.1, 0.2, 0.05), {}, ((0.3 + 0.2) - (0.1 + 0.05)) / ((0.3 + 0.2) + (0.1 + 0.05))),
        ("bsi_compute", (1.0, 0.0, 0.0, 0.0), {}, 1.0),
        ("bsi_compute", (0.0, 1.0, -1.0, 0.0), {}, NAN),
    ],
)
def test_index_pixels(name, bands, kwargs, expected):
    out = getattr(velmora, name)(*px(*bands), **kwargs)
    assert out.shape == (1, 1)
    np.testing.assert_array_equal(out, [[expected]])


def test_named_normalized_differences_pass_their_bands_in_order():
    rng = np.random.default_rng(3)
    a, b = rng.uniform(-1, 1, (2, 7, 9))
    a[0, 0] = NAN
    b[1, 1] = -a[1, 1]  # denominator 0
    with np.errstate(all="ignore"):
        expected = np.where(np.abs(a + b) < 1e-10, NAN, (a - b) / (a + b))
    for name in NORMALIZED_DIFFERENCES:
        np.testing.assert_array_equal(getattr(velmora, name)(a, b), expected, err_msg=name)
    assert np.isnan(expected[0, 0]) and np.isnan(expected[1, 1])


def test_savi_without_soil_factor_is_ndvi_and_one_band_twice_is_zero():
    rng = np.random.default_rng(4)
    nir, red = rng.uniform(0, 1, (2, 5, 6))
    np.testing.assert_array_equal(velmora.savi_compute(nir, red, 0.0), velmora.ndvi_compute(nir, red))
    x = np.array([[0.0, 4e-11, 1.0, -3.0]])
    np.testing.assert_array_equal(velmora.ndvi_compute(x, x), [[NAN, NAN, 0.0, 0.0]])


def test_missing_operand_marks_only_its_cell():
    bands = [np.full((3, 4), v) for v in (0.8, 0.3, 0.2, 0.1)]
    for k in range(4):
        held = [b.copy() for b in bands]
        held[k][1, 2] = NAN
        for fn, n in ((velmora.bsi_compute, 4), (velmora.evi_compute, 3), (velmora.msavi_compute, 2)):
            if k >= n:
                continue
            out = fn(*held[:n])
            assert np.isnan(out[1, 2]) and np.isfinite(np.delete(out.ravel(), 6)).all()


@pytest.mark.parametrize(
    "name, shapes, message",
    [
        ("ndvi_compute", [(2, 3), (3, 2)], "expected (2, 3), got (3, 2)"),
        # bsi tests red, then nir, then blue against swir
        ("bsi_compute", [(4, 4), (5, 5), (5, 5), (4, 4)], "expected (4, 4), got (5, 5)"),
        ("bsi_compute", [(4, 4), (6, 6), (5, 5), (4, 4)], "expected (4, 4), got (5, 5)"),
        ("bsi_compute", [(4, 4), (6, 6), (4, 4), (4, 4)], "expected (4, 4), got (6, 6)"),
        ("evi_compute", [(2, 2), (2, 2), (2, 1)], "expected (2, 2), got (2, 1)"),
        ("savi_compute", [(0, 3), (3, 0)], "expected (0, 3), got (3, 0)"),
    ],
)
def test_size_mismatch(name, shapes, message):
    with pytest.raises(ValueError, match=r"^Raster size mismatch: " + message.replace("(", r"\(").replace(")", r"\)") + "$"):
        getattr(velmora, name)(*[np.zeros(s) for s in shapes])


@pytest.mark.parametrize("shape", [(0, 0), (0, 3), (4, 0)])
def test_empty_bands_give_empty_result(shape):
    assert velmora.evi_compute(np.zeros(shape), np.zeros(shape), np.zeros(shape)).shape == shape


def test_argument_stages_in_order():
    ok = np.zeros((2, 2))
    strided = np.zeros((2, 4))[:, ::2]
    # float conversion comes before any array's layout is checked
    with pytest.raises(TypeError, match="argument 'c1'"):
        velmora.evi_compute(ok, strided, ok, 1.0, "x")
    with pytest.raises(ValueError, match="contiguous"):
        velmora.evi_compute(ok, strided, ok, 1.0, 2.0)
    with pytest.raises(TypeError, match="argument 'red'"):
        velmora.bsi_compute(ok, ok, np.zeros((2, 2), np.float32), ok)
