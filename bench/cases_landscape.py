"""Benchmark cases of the landscape family, on the DEM cut into 50 m elevation bands as classes."""

import numpy as np


def _classes(v, dem):
    return (np.ascontiguousarray(np.floor(dem / 50.0)),)


def _case(name, run, **extra):
    return {"name": name, "prepare": _classes, "run": run, **extra}


CASES = [
    _case("label_patches_compute (8)", lambda v, c: v.label_patches_compute(c)),
    _case("label_patches_compute (4)", lambda v, c: v.label_patches_compute(c, False)),
    _case("shannon_diversity_compute (r 3)", lambda v, c: v.shannon_diversity_compute(c, 3)),
    _case("shannon_diversity_compute (r 10)", lambda v, c: v.shannon_diversity_compute(c, 10)),
    _case("simpson_diversity_compute (r 3)", lambda v, c: v.simpson_diversity_compute(c, 3)),
    _case("patch_density_compute (r 3)", lambda v, c: v.patch_density_compute(c, 3)),
    _case("landscape_metrics_compute", lambda v, c: v.landscape_metrics_compute(c)),
]
