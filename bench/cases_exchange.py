"""Benchmark cases of sampling at points and batch prediction."""

import numpy as np


def _points(dem):
    rng = np.random.default_rng(1)
    n = dem.shape[0]
    cols = rng.uniform(0, n, size=(1_000_000, 1))
    rows = rng.uniform(0, n, size=(1_000_000, 1))
    return ([dem, dem], cols, rows)


CASES = [
    {
        "name": "extract_at_points (1e6 points)",
        "prepare": lambda v, dem: _points(dem),
        "run": lambda v, rasters, c, r: v.extract_at_points(rasters, c, r),
    },
    {
        "name": "predict_raster (identity model)",
        "size": 2048,
        "run": lambda v, dem: v.predict_raster([dem, dem], lambda x: x[:, 0], batch_size=1_000_000),
    },
]
