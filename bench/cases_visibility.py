"""Benchmark cases of the visibility family. The viewsheds look from the centre of the DEM over the whole grid;
the horizon measures cost directions x radius steps per cell, so they are measured at two radii."""


def _centre(v, dem):
    return dem, dem.shape[0] // 2, dem.shape[1] // 2


CASES = [
    {"name": "viewshed_compute", "prepare": _centre,
     "run": lambda v, dem, r, c: v.viewshed_compute(dem, 30.0, r, c, 1.8, 0.0, 0)},
    # A ring far beyond the raster: the cost is bounded by the raster's extent, not by the radius.
    {"name": "viewshed_compute (ring 2^31)", "size": 1024, "prepare": _centre,
     "run": lambda v, dem, r, c: v.viewshed_compute(dem, 30.0, r, c, 1.8, 0.0, 2**31)},
    {"name": "viewshed_xdraw_compute", "prepare": _centre,
     "run": lambda v, dem, r, c: v.viewshed_xdraw_compute(dem, 30.0, r, c, 1.8, 0.0, 0)},
    {"name": "horizon_angle_map_compute", "run": lambda v, dem: v.horizon_angle_map_compute(dem, 30.0, 45.0, 100)},
    {"name": "sky_view_factor_compute (16 dirs r10)", "run": lambda v, dem: v.sky_view_factor_compute(dem, 30.0, 16, 10)},
    {"name": "sky_view_factor_compute (16 dirs r50)", "size": 2048,
     "run": lambda v, dem: v.sky_view_factor_compute(dem, 30.0, 16, 50)},
    {"name": "openness_positive", "run": lambda v, dem: v.openness_positive(dem, 30.0, 8, 10)},
    {"name": "openness_negative", "run": lambda v, dem: v.openness_negative(dem, 30.0, 8, 10)},
    {"name": "wind_exposure_compute", "run": lambda v, dem: v.wind_exposure_compute(dem, 30.0, 8, 30)},
]
