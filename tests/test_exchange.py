"""Sampling raster stacks at points and batch prediction through a Python callable."""

import signal

import numpy as np
import pytest

import velmora

NAN, INF = np.nan, np.inf


@pytest.fixture
def stack():
    a = np.arange(12.0).reshape(3, 4)
    return a, a * 10.0


def pts(values, shape=None):
    arr = np.array(values, dtype=np.float64)
    return arr.reshape(shape or (len(values), 1))


def test_extract_truncation_bounds_and_order(stack):
    a, b = stack
    cols = pts([2.7, -0.5, -1.0, NAN, 4.0, 3.0, 2.7])
    rows = pts([1.0, 0.0, 0.0, 2.0, 0.0, 2.9, 1.0])
    out = velmora.extract_at_points([a, b], cols, rows)
    # column 2.7 -> 2, -0.5 -> 0, -1.0 outside, NaN names no pixel, 4.0 == cols outside; duplicates kept in order
    np.testing.assert_array_equal(out, [[6, 60], [0, 0], [11, 110], [6, 60]])
    assert out.dtype == np.float64 and out.flags.c_contiguous


def test_extract_drops_points_with_any_non_finite_value(stack):
    a, b = stack
    b = b.copy()
    b[0, 0], b[0, 1] = NAN, INF
    out = velmora.extract_at_points([a, b], pts([0, 1, 2]), pts([0, 0, 0]))
    np.testing.assert_array_equal(out, [[2, 20]])
    empty = velmora.extract_at_points([a, b], pts([9.0]), pts([9.0]))
    assert empty.shape == (0, 2) and empty.dtype == np.float64


def test_extract_point_shapes_and_sequences(stack):
    a, b = stack
    out = velmora.extract_at_points((a, b), pts([0, 1, 2, 3, 0], (5, 1)), pts([0, 0, 0, 0, 1], (1, 5)))
    assert out.shape == (5, 2)
    # One-dimensional point arrays, as documented.
    one_dim = velmora.extract_at_points([a, b], np.array([0.0, 1.0]), np.array([0.0, 1.0]))
    np.testing.assert_array_equal(one_dim, [[0, 0], [5, 50]])
    cube = np.ascontiguousarray(np.stack([a, b]))
    np.testing.assert_array_equal(velmora.extract_at_points(cube, pts([1]), pts([1])), [[5, 50]])


@pytest.mark.parametrize("fn", ["extract", "predict"])
@pytest.mark.parametrize(
    "rasters, exc, message",
    [
        ([], ValueError, "rasters list must not be empty"),
        ("ab", TypeError, "argument 'rasters': Can't extract `str` to `Vec`"),
        (5, TypeError, "argument 'rasters': 'int' object cannot be converted to 'Sequence'"),
        ([np.zeros((3, 4)), 1], TypeError, "argument 'rasters': 'int' object cannot be converted to 'PyArray<T, D>'"),
        (
            [np.zeros((3, 4)), np.zeros((4, 3))],
            ValueError,
            "Raster 1 shape [4, 3] does not match raster 0 shape [3, 4]",
        ),
        (
            [np.zeros((3, 4)), np.zeros((3, 4)), np.zeros((3, 5))],
            ValueError,
            "Raster 2 shape [3, 5] does not match raster 0 shape [3, 4]",
        ),
    ],
)
def test_stack_refusals(fn, rasters, exc, message):
    calls = []
    with pytest.raises(exc) as e:
        if fn == "extract":
            velmora.extract_at_points(rasters, pts([0]), pts([0]))
        else:
            velmora.predict_raster(rasters, lambda x: calls.append(x) or x[:, 0])
    assert str(e.value) == message
    assert not calls


def test_extract_point_refusals(stack):
    a, _ = stack
    wide = np.zeros((2, 6))
    with pytest.raises(ValueError, match="^points_col must be contiguous$"):
        velmora.extract_at_points([a], wide[:, ::2], pts([0, 0, 0]))
    with pytest.raises(ValueError, match="^points_row must be contiguous$"):
        velmora.extract_at_points([a], pts([0, 0, 0]), wide[:, ::2])
    with pytest.raises(ValueError, match="^points_col and points_row must have same length$"):
        velmora.extract_at_points([a], pts([0] * 5), pts([0] * 4))
    with pytest.raises(TypeError, match="^argument 'points_col': 'ndarray' object cannot be converted"):
        velmora.extract_at_points([a], np.zeros((1, 1, 3)), pts([0, 0, 0]))
    with pytest.raises(ValueError, match="^points_col must be contiguous$"):
        velmora.extract_at_points([a], np.zeros(6)[::2], pts([0, 0, 0]))
    # The contiguity of the stack itself is checked before any point is read.
    with pytest.raises(ValueError, match="contiguous"):
        velmora.extract_at_points([a, a.T.copy().T], pts([0]), pts([0]))


def test_predict_batches_in_order():
    a = np.arange(25.0).reshape(5, 5)
    seen = []

    def fn(batch):
        seen.append(batch.copy())
        return batch[:, 0] * 2

    out = velmora.predict_raster([a, -a], fn, batch_size=10)
    assert [len(b) for b in seen] == [10, 10, 5]
    np.testing.assert_array_equal(seen[0][:, 1], -np.arange(10.0))  # feature order follows the list
    np.testing.assert_array_equal(out, a * 2)


def test_predict_skips_non_finite_pixels_and_flushes_at_the_last_pixel():
    a = np.arange(25.0).reshape(5, 5)
    b = np.ones((5, 5))
    b.flat[22:] = NAN
    b.flat[3] = INF
    seen = []
    out = velmora.predict_raster([a, b], lambda x: seen.append(x.copy()) or x[:, 0], batch_size=10)
    assert [len(s) for s in seen] == [10, 10, 1]
    np.testing.assert_array_equal(seen[-1][:, 0], [21.0])
    assert np.isnan(out.flat[3]) and np.isnan(out.flat[22:]).all()
    assert out.flat[21] == 21.0


def test_predict_short_long_and_no_calls():
    a = np.arange(6.0).reshape(2, 3)
    out = velmora.predict_raster([a], lambda x: [7.0] * (len(x) - 1), batch_size=4)
    np.testing.assert_array_equal(np.isnan(out).ravel(), [0, 0, 0, 1, 0, 1])
    out = velmora.predict_raster([a], lambda x: np.arange(len(x) + 3.0))
    np.testing.assert_array_equal(out.ravel(), np.arange(6.0))
    calls = []
    out = velmora.predict_raster([np.full((2, 2), NAN)], lambda x: calls.append(x) or [])
    assert not calls and np.isnan(out).all()


def test_predict_batch_size_zero_calls_once_per_pixel():
    a = np.array([[1.0, NAN, 3.0]])
    shapes = []
    out = velmora.predict_raster([a], lambda x: shapes.append(x.shape) or x[:, 0], batch_size=0)
    assert shapes == [(1, 1), (0, 1), (1, 1)]
    np.testing.assert_array_equal(out, [[1.0, NAN, 3.0]])


def test_predict_huge_batch_size_does_not_reserve_it():
    out = velmora.predict_raster([np.ones((3, 3))], lambda x: x[:, 0], batch_size=2**63)
    np.testing.assert_array_equal(out, np.ones((3, 3)))


@pytest.mark.parametrize(
    "returned, message",
    [
        (None, "predict_fn must return array-like of floats: TypeError: 'NoneType' object cannot be converted to 'Sequence'"),
        ("abc", "predict_fn must return array-like of floats: TypeError: Can't extract `str` to `Vec`"),
        (["x"], "predict_fn must return array-like of floats: TypeError: must be real number, not str"),
    ],
)
def test_predict_bad_return(returned, message):
    with pytest.raises(ValueError) as e:
        velmora.predict_raster([np.ones((2, 2))], lambda x: returned)
    assert str(e.value) == message


def test_predict_callable_errors_pass_unchanged():
    class Boom(Exception):
        pass

    def fn(x):
        raise Boom("model failed")

    with pytest.raises(Boom, match="model failed"):
        velmora.predict_raster([np.ones((2, 2))], fn)
    with pytest.raises(TypeError, match="not callable"):
        velmora.predict_raster([np.ones((2, 2))], 42)


def _resize(a, shape):
    a.resize(shape, refcheck=False)


class _FreesOnCollection(list):
    """Predictions whose finalizer resizes the first raster of the stack once the call drops them."""

    target = None

    def __del__(self):
        _resize(self.target, (2, 2))


@pytest.mark.parametrize(
    "change",
    ["smaller", "larger", "reshaped", "the base of a 3-D stack", "a finalizer of the predictions"],
)
def test_predict_fn_that_changes_the_stack_is_refused(change):
    """predict_fn (or what it returns) resizes a raster without the reference check, which frees the cells
    the next batch would read, or reshapes it: the call stops with a clear error instead of reading them."""
    if change == "the base of a 3-D stack":
        base = np.random.default_rng(0).random((2, 30, 40))
        rasters = list(base)  # views: resizing the base frees their cells and leaves the views looking the same
        target = base
    else:
        rasters = [np.random.default_rng(0).random((30, 40)), np.ones((30, 40))]
        target = rasters[0]
    actions = {
        "smaller": lambda: _resize(target, (2, 2)),
        "larger": lambda: _resize(target, (300, 400)),
        "reshaped": lambda: _resize(target, (40, 30)),
        "the base of a 3-D stack": lambda: _resize(target, (2, 2)),
    }

    def fn(x):
        if change == "a finalizer of the predictions":
            out = _FreesOnCollection(x[:, 0])
            out.target = target
            return out
        actions[change]()
        return x[:, 0]

    with pytest.raises(ValueError, match=r"^predict_fn resized, reshaped or retyped raster 0 of the stack; the "
                                         r"rasters must stay as they are during the call$"):
        velmora.predict_raster(rasters, fn, batch_size=100)


def test_predict_fn_may_write_into_the_stack():
    # Values written by predict_fn are what later batches read: the buffers are still the call's.
    a = np.arange(20.0).reshape(4, 5)

    def fn(x):
        a[...] = 1.0
        return x[:, 0]

    out = velmora.predict_raster([a], fn, batch_size=10)
    np.testing.assert_array_equal(out.ravel(), np.r_[np.arange(10.0), np.ones(10)])


@pytest.mark.parametrize("handler", ["returns", "raises"])
def test_sigint_during_predict_fn_is_handled_there(handler):
    """predict_fn is Python code, so SIGINT's handler runs inside it: an exception ends the call with it; a
    handler that returns lets the call go on without starting again, and later batches read what it wrote."""
    a = np.arange(20.0).reshape(4, 5)
    calls = []

    def on_sigint(signum, frame):
        a[...] = 1.0
        if handler == "raises":
            raise KeyboardInterrupt

    def fn(x):
        if not calls:
            signal.raise_signal(signal.SIGINT)
        calls.append(len(x))
        return x[:, 0]

    previous = signal.signal(signal.SIGINT, on_sigint)
    try:
        if handler == "raises":
            with pytest.raises(KeyboardInterrupt):
                velmora.predict_raster([a], fn, batch_size=10)
            assert calls == []
        else:
            out = velmora.predict_raster([a], fn, batch_size=10)
            assert calls == [10, 10]
            np.testing.assert_array_equal(out.ravel(), np.r_[np.arange(10.0), np.ones(10)])
    finally:
        signal.signal(signal.SIGINT, previous)
