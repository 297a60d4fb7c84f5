"""Benchmark cases of the point interpolators: IDW, nearest neighbour and natural neighbour.

Every cell scans every point, so the cost is cells x points: each case samples 1000 points of the DEM
(scattered over the same extent) onto an N x N grid, N kept small enough for the 1-thread run. Multiply the
cells/s by 1000 for point-cell pairs per second."""

import numpy as np

POINTS = 1000


def _points(v, dem):
    n = dem.shape[0]
    rng = np.random.default_rng(11)
    rc = rng.integers(0, n, size=(POINTS, 2))
    xy = np.ascontiguousarray(np.c_[rc[:, 1] + rng.random(POINTS), n - rc[:, 0] - rng.random(POINTS)])
    return xy, np.ascontiguousarray(dem[rc[:, 0], rc[:, 1]]), n


CASES = [
    {"name": "idw_interpolation (1000 points)", "size": 256, "prepare": _points,
     "run": lambda v, xy, z, n: v.idw_interpolation(xy, z, n, n, 1.0, 2.0)},
    {"name": "nearest_neighbor_interpolation (1000 points)", "size": 1024, "prepare": _points,
     "run": lambda v, xy, z, n: v.nearest_neighbor_interpolation(xy, z, n, n, 1.0)},
    {"name": "natural_neighbor_interpolation (1000 points)", "size": 512, "prepare": _points,
     "run": lambda v, xy, z, n: v.natural_neighbor_interpolation(xy, z, n, n, 1.0)},
]
