"""Benchmark cases of the edge detectors and the GLCM texture (on the DEM as a single band). The GLCM's cost
grows with the window's side, so it is measured at radius 1 (3 x 3 windows) and 3 (the default)."""


def _glcm(radius, texture):
    return {
        "name": f"haralick_glcm_compute (r {radius} {texture})",
        "run": lambda v, dem: v.haralick_glcm_compute(dem, radius, 1, texture),
    }


CASES = [
    {"name": "sobel_edge_compute", "run": lambda v, dem: v.sobel_edge_compute(dem)},
    {"name": "laplacian_compute", "run": lambda v, dem: v.laplacian_compute(dem)},
    _glcm(1, "contrast"),
    _glcm(1, "entropy"),
    _glcm(1, "correlation"),
    _glcm(3, "contrast"),
    _glcm(3, "entropy"),
]
