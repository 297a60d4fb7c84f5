"""K-means and ISODATA: k-means against SciPy's kmeans2 run one iteration at a time from the same starting
centroids, ISODATA against a literal statement of its steps, and the boundaries of the drop, split and merge
rules on small fixtures."""

import warnings

import numpy as np
import pytest
from scipy.cluster.vq import kmeans2

import velmora
from oracles.classification import isodata as isodata_oracle
from oracles.classification import kmeans as kmeans_oracle


def mixture(seed, shape=(30, 40), holes=True):
    """Four groups of different widths, shuffled, with NaN and infinite holes."""
    rng = np.random.default_rng(seed)
    n = shape[0] * shape[1]
    groups = [(0, 3), (40, 15), (100, 5), (130, 30)]
    d = np.concatenate([rng.normal(m, s, n // 4 + 1) for m, s in groups])[:n]
    rng.shuffle(d)
    d = d.reshape(shape)
    if holes:
        d[rng.random(shape) < 0.05] = np.nan
        d[0, 0], d[-1, 3] = np.inf, -np.inf
    return np.ascontiguousarray(d)


def kmeans_scipy(data, k, max_iterations, tolerance=0.001):
    """The same run with SciPy doing each assignment and update."""
    ok = np.isfinite(data)
    v = data[ok]
    s = np.sort(v)
    n = len(v)
    cb = np.array([s[min(n - 1, n // (2 * k) + j * n // k)] for j in range(k)])
    labels = np.zeros(n, int)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # kmeans2 warns when a cluster is empty; it keeps its centroid, as here
        for _ in range(max_iterations):
            new, labels = kmeans2(v, cb.copy(), iter=1, minit="matrix")
            shift = np.max(np.abs(new - cb))
            cb = new
            if shift < tolerance:
                break
    out = np.full(data.shape, np.nan)
    out[ok] = labels + 1
    return out


# ---------------------------------------------------------------- k-means


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("k, iterations", [(5, 100), (2, 100), (9, 4), (3, 0), (40, 15)])
def test_kmeans_matches_scipy(seed, k, iterations):
    data = mixture(seed)
    got = velmora.kmeans_compute(data, k, iterations)
    assert np.array_equal(got, kmeans_scipy(data, k, iterations), equal_nan=True)
    assert np.array_equal(np.isnan(got), ~np.isfinite(data))


def test_kmeans_ties_go_to_the_lowest_cluster():
    # Half-integer values make many cells exactly halfway between two centroids.
    rng = np.random.default_rng(3)
    data = np.ascontiguousarray(rng.integers(0, 11, (20, 25)) * 0.5)
    for k in (2, 4, 7):
        got = velmora.kmeans_compute(data, k, 30)
        assert np.array_equal(got, np.array(kmeans_oracle(data, k, 30)).reshape(data.shape))


@pytest.mark.parametrize(
    "data, k, iterations, expected",
    [
        # Starting centroids are the sorted values at 1, 4 and 7; one assignment with them.
        (np.arange(10.0).reshape(2, 5), 3, 1, [[1, 1, 1, 2, 2], [2, 3, 3, 3, 3]]),
        # All equal: cluster 0 wins every tie and the first shift is 0.
        (np.full((2, 3), 7.5), 3, 100, [[1, 1, 1], [1, 1, 1]]),
        # No iteration: every valid cell keeps label 0.
        (np.array([[1.0, np.nan, 50.0], [100.0, 3.0, -np.inf]]), 2, 0, [[1, np.nan, 1], [1, 1, np.nan]]),
        # k equal to the number of finite cells.
        (np.array([[3.0, np.nan, 1.0, 2.0]]), 3, 10, [[3, np.nan, 1, 2]]),
    ],
)
def test_kmeans_small_cases(data, k, iterations, expected):
    got = velmora.kmeans_compute(np.ascontiguousarray(data), k, iterations)
    assert np.array_equal(got, np.array(expected, dtype=float), equal_nan=True)


@pytest.mark.parametrize(
    "fn, data, k, text",
    [
        ("kmeans_compute", np.zeros((0, 0)), 1, "K-means requires k >= 2"),
        ("kmeans_compute", np.zeros((2, 2)), 0, "K-means requires k >= 2"),
        ("kmeans_compute", np.array([[1.0, np.nan, 2.0, np.inf, 3.0]]), 4, "Not enough valid pixels (3) for 4 clusters"),
        ("kmeans_compute", np.zeros((0, 3)), 2, "Not enough valid pixels (0) for 2 clusters"),
        ("kmeans_compute", np.zeros((2, 2)), 2**64 - 1, "Not enough valid pixels (4) for 18446744073709551615 clusters"),
        ("isodata_compute", np.zeros((0, 0)), 1, "ISODATA requires initial_k >= 2"),
        ("isodata_compute", np.zeros((2, 2)), 0, "ISODATA requires initial_k >= 2"),
        ("isodata_compute", np.array([[1.0, np.nan, 2.0]]), 3, "Not enough valid pixels for ISODATA"),
    ],
)
def test_refusals(fn, data, k, text):
    with pytest.raises(ValueError) as e:
        getattr(velmora, fn)(data, k)
    assert str(e.value) == "Algorithm error: " + text


# ---------------------------------------------------------------- ISODATA


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("k, iterations", [(5, 50), (2, 50), (8, 3), (3, 1), (4, 0), (40, 6)])
def test_isodata_matches_the_literal_rule(seed, k, iterations):
    data = mixture(seed)
    got = velmora.isodata_compute(data, k, iterations)
    assert np.array_equal(got, np.array(isodata_oracle(data, k, iterations)).reshape(data.shape), equal_nan=True)
    assert np.array_equal(np.isnan(got), ~np.isfinite(data))


def _labels(values, k, iterations=1):
    data = np.ascontiguousarray(np.asarray(values, dtype=float).reshape(1, -1))
    got = velmora.isodata_compute(data, k, iterations)
    assert np.array_equal(got, np.array(isodata_oracle(data, k, iterations)).reshape(data.shape))
    return got[0]


@pytest.mark.parametrize("members, splits", [(21, True), (20, False)])
def test_isodata_split_needs_more_than_twenty_members(members, splits):
    # One wide group (spread about 18) and one tight group far away; after one iteration the wide group
    # is split in two only when it has 21 members.
    wide = np.linspace(0.0, 60.0, members)
    tight = 1000.0 + np.linspace(-1.0, 1.0, 21)
    got = _labels(np.r_[wide, tight], 2)
    assert len(np.unique(got)) == (3 if splits else 2)
    if splits:
        assert set(got[members:]) == {2.0} and set(got[:members]) == {1.0, 3.0}  # the new cluster is last


@pytest.mark.parametrize("gap, merged", [(4.9, True), (5.0, False)])
def test_isodata_merge_below_min_distance(gap, merged):
    got = _labels(np.repeat([0.0, gap, 100.0], 10), 3)
    assert len(np.unique(got)) == (2 if merged else 3)


def test_isodata_three_close_centroids_become_two():
    # 0, 2 and 4 are all within 5 of each other: 0 and 2 merge into 1, 4 stays, 100 stays.
    got = _labels(np.repeat([0.0, 2.0, 4.0, 100.0], 10), 4)
    assert got.tolist() == [1.0] * 20 + [2.0] * 10 + [3.0] * 10


@pytest.mark.parametrize("iterations", [1, 2, 50])
def test_isodata_every_cluster_dropped(iterations):
    # Fewer than 10 finite cells: the first iteration drops every cluster; the run ends without failing.
    data = np.array([[5.0, 1.0, np.nan, 9.0, 3.0]])
    got = velmora.isodata_compute(data, 2, iterations)
    assert np.array_equal(got, [[1.0, 1.0, np.nan, 1.0, 1.0]], equal_nan=True)


def test_isodata_without_iterations_uses_the_starting_centroids():
    # Sorted values at 1 and 3: 1.0 and 3.0; 2.0 is a tie and goes to the first.
    assert _labels([4.0, 0.0, 3.0, 2.0, 1.0], 2, 0).tolist() == [2.0, 1.0, 2.0, 1.0, 1.0]
