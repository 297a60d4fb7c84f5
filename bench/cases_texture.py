"""Benchmark cases of the edge detectors and the GLCM texture (on the DEM as a single band)."""

CASES = [
    {"name": "sobel_edge_compute", "run": lambda v, dem: v.sobel_edge_compute(dem)},
    {"name": "laplacian_compute", "run": lambda v, dem: v.laplacian_compute(dem)},
]
