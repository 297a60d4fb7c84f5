"""Benchmark cases of the curvature family and the convergence index."""

CASES = [
    {"name": "curvature_compute (general)", "run": lambda v, dem: v.curvature_compute(dem, 30.0)},
    {"name": "curvature_compute (profile)", "run": lambda v, dem: v.curvature_compute(dem, 30.0, "profile")},
    {"name": "advanced_curvature (mean_h)", "run": lambda v, dem: v.advanced_curvature(dem, 30.0)},
    {"name": "advanced_curvature (ring_kr)", "run": lambda v, dem: v.advanced_curvature(dem, 30.0, "ring_kr")},
    {"name": "advanced_curvature (rotor)", "run": lambda v, dem: v.advanced_curvature(dem, 30.0, "rotor")},
    {"name": "shape_index_compute", "run": lambda v, dem: v.shape_index_compute(dem, 30.0)},
    {"name": "curvedness_compute", "run": lambda v, dem: v.curvedness_compute(dem, 30.0)},
    {"name": "accumulation_zones_compute", "run": lambda v, dem: v.accumulation_zones_compute(dem, 30.0)},
    {"name": "convergence_index_compute (r=1)", "run": lambda v, dem: v.convergence_index_compute(dem, 30.0, 1)},
    {"name": "convergence_index_compute (r=5)", "run": lambda v, dem: v.convergence_index_compute(dem, 30.0, 5)},
]
