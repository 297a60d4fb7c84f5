"""Benchmark cases of the surface-processing family: MRVBF and MRRTF, valley depth, Gaussian and
feature-preserving smoothing, cost distance (from the middle cell over a positive cost surface)."""

import numpy as np


def _cost(v, dem):
    return (np.ascontiguousarray(1.0 + np.abs(dem - dem.mean()) / 100.0),)


def _middle(cost):
    return cost.shape[0] // 2, cost.shape[1] // 2


CASES = [
    {"name": "mrvbf_compute", "run": lambda v, dem: v.mrvbf_compute(dem, 30.0)},
    {"name": "valley_depth_compute", "run": lambda v, dem: v.valley_depth_compute(dem, 30.0)},
    {"name": "gaussian_smoothing_compute (sigma 1)", "run": lambda v, dem: v.gaussian_smoothing_compute(dem, 30.0, 1.0)},
    {"name": "gaussian_smoothing_compute (sigma 5)", "run": lambda v, dem: v.gaussian_smoothing_compute(dem, 30.0, 5.0)},
    {
        "name": "feature_preserving_smoothing_compute",
        "run": lambda v, dem: v.feature_preserving_smoothing_compute(dem, 30.0),
    },
    {
        "name": "cost_distance_compute",
        "prepare": _cost,
        "run": lambda v, cost: v.cost_distance_compute(cost, 30.0, *_middle(cost)),
    },
]
