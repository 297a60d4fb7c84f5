"""Every raster function against awkward inputs: tiny and empty shapes, NaN, infinities, extreme values, odd cell
sizes, huge radii and random direction codes. Each call must return an array of the input's shape or raise the
documented ValueError; a crash here (or a sanitizer report in the sanitized run) is a fault."""

import inspect

import numpy as np
import pytest

import velmora

U8_PARAMS = {"fdir", "stream_mask"}
# The raster arguments a function may lead with.
F64_PARAMS = {"dem", "data", "cost_surface", "classification"}
# (2**40, 0): an empty raster with very many rows must return at once, not walk its rows.
SHAPES = [(0, 0), (0, 4), (3, 0), (2**40, 0), (0, 2**40), (1, 1), (2, 2), (3, 3), (5, 7)]


def _raster_functions():
    for name in velmora.__all__:
        params = list(inspect.signature(getattr(velmora, name)).parameters)
        if params and params[0] in U8_PARAMS | F64_PARAMS:
            yield name


def _fill(shape, kind, u8, rng):
    if u8:
        return rng.integers(0, 256, size=shape, dtype=np.uint8)
    base = {
        "random": lambda: rng.normal(0, 50, size=shape).cumsum(axis=0) if shape[0] else np.zeros(shape),
        "nan": lambda: np.full(shape, np.nan),
        "inf": lambda: np.where(rng.random(shape) < 0.5, np.inf, -np.inf),
        "huge": lambda: rng.choice([1e308, -1e308, 5e-324, 0.0, -0.0], size=shape),
        "mixed": lambda: np.where(rng.random(shape) < 0.3, np.nan, rng.normal(size=shape)),
    }[kind]()
    return np.ascontiguousarray(base, dtype=np.float64)


def _call(name, shape, kind, extra):
    fn = getattr(velmora, name)
    params = list(inspect.signature(fn).parameters)
    rng = np.random.default_rng(abs(hash((name, shape, kind))) % 2**32)
    args = [_fill(shape, kind, p in U8_PARAMS, rng) for p in params if p in U8_PARAMS | F64_PARAMS]
    kwargs = {k: v for k, v in extra.items() if k in params}
    try:
        out = fn(*args, **kwargs)
    except ValueError:
        return
    for arr in out if isinstance(out, tuple) else (out,):
        if isinstance(arr, np.ndarray) and arr.ndim == 2:
            assert arr.shape == shape, name


@pytest.mark.parametrize("name", list(_raster_functions()))
def test_awkward_inputs_never_crash(name):
    for shape in SHAPES:
        for kind in ("random", "nan", "inf", "huge", "mixed"):
            _call(name, shape, kind, {})
    big = (9, 11)
    for extra in (
        {"cell_size": 0.0},
        {"cell_size": -2.0},
        {"cell_size": float("nan")},
        {"cell_size": float("inf")},
        {"radius": 0},
        {"radius": 2**64 - 1},
        {"radius": 2**63},
    ):
        for kind in ("random", "mixed"):
            _call(name, big, kind, extra)
