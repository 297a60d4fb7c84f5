"""Benchmark cases of daily solar radiation, DEM-error slope uncertainty and contour lines."""

CASES = [
    {"name": "solar_radiation_compute", "run": lambda v, dem: v.solar_radiation_compute(dem, cell_size=30.0)},
    {"name": "uncertainty_slope", "run": lambda v, dem: v.uncertainty_slope(dem, cell_size=30.0, dem_rmse=2.0)},
    {"name": "contour_lines_compute", "run": lambda v, dem: v.contour_lines_compute(dem, cell_size=30.0)},
]
