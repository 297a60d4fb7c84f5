"""Benchmark cases of aspect, northness, eastness, the hillshades, the log transform and surface area ratio."""

CASES = [
    {"name": "aspect_degrees", "run": lambda v, dem: v.aspect_degrees(dem, cell_size=30.0)},
    {"name": "northness_compute", "run": lambda v, dem: v.northness_compute(dem, cell_size=30.0)},
    {"name": "eastness_compute", "run": lambda v, dem: v.eastness_compute(dem, cell_size=30.0)},
    {"name": "hillshade_compute", "run": lambda v, dem: v.hillshade_compute(dem, cell_size=30.0)},
    {"name": "multidirectional_hillshade", "run": lambda v, dem: v.multidirectional_hillshade(dem, cell_size=30.0)},
    {"name": "log_transform_compute", "run": lambda v, dem: v.log_transform_compute(dem)},
    {"name": "surface_area_ratio_compute", "run": lambda v, dem: v.surface_area_ratio_compute(dem, cell_size=30.0)},
]
