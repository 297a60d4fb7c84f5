"""Benchmark cases of the landscape family, on the DEM cut into 50 m elevation bands as classes."""

import numpy as np


def _classes(v, dem):
    return (np.ascontiguousarray(np.floor(dem / 50.0)),)


CASES = [
    {"name": "label_patches_compute (8)", "prepare": _classes, "run": lambda v, c: v.label_patches_compute(c)},
    {"name": "label_patches_compute (4)", "prepare": _classes, "run": lambda v, c: v.label_patches_compute(c, False)},
]
