"""Benchmark cases of the position and roughness measures: TPI, TRI, DEV, landform classes, VRM, geomorphons.

The square windows cost (2R + 1)^2 per cell, so each is measured at radius 1, 3 and 10."""


def _window_cases(name, fn):
    return [{"name": f"{name} (radius {r})", "run": lambda v, dem, r=r: fn(v)(dem, 30.0, r)} for r in (1, 3, 10)]


CASES = [
    *_window_cases("tpi_compute", lambda v: v.tpi_compute),
    {"name": "tri_compute", "run": lambda v, dem: v.tri_compute(dem, 30.0)},
    *_window_cases("dev_compute", lambda v: v.dev_compute),
    {"name": "landform_classification_compute", "run": lambda v, dem: v.landform_classification_compute(dem, 30.0)},
    *_window_cases("vrm_compute", lambda v: v.vrm_compute),
    {"name": "geomorphons_compute (radius 3)", "run": lambda v, dem: v.geomorphons_compute(dem, 30.0, 1.0, 3)},
    {"name": "geomorphons_compute (radius 10)", "run": lambda v, dem: v.geomorphons_compute(dem, 30.0, 1.0, 10)},
]
