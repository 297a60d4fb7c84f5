"""Benchmark cases of slope."""

CASES = [
    {"name": "slope", "run": lambda v, dem: v.slope(dem, cell_size=30.0)},
]
