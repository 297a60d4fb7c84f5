"""Peers of the image and surface-processing cases: Gaussian smoothing, edges, patch labelling, cost distance,
k-means, GLCM texture, and the focal statistics and morphology of square windows."""

import math

import numpy as np

from peers import CALLING_THREAD, GRASS_CLI, NUMBA, as_dataarray, geotiff, peer
EDGES = "edges mirrored where velmora leaves the outer ring NaN"
CLIPPED = "edges mirrored where velmora clips the window to the raster"
MORPH_EDGES = "edges mirrored where velmora leaves a NaN frame of the radius (2R for an opening)"


def _ndi():
    import scipy.ndimage

    return scipy.ndimage


def _sp(case, label, run, prepare=None, modules=("scipy",), note=""):
    return peer(case, label, run, prepare=prepare and (lambda dem, wd: prepare(dem)), modules=modules,
                threads=CALLING_THREAD, note=note)


def _gaussian(sigma):
    # velmora's window reaches ceil(3 sigma) cells; SciPy's reaches int(truncate * sigma + 0.5).
    radius = max(1, math.ceil(3 * sigma))
    return _sp(f"gaussian_smoothing_compute (sigma {sigma})", "scipy.ndimage gaussian_filter",
               lambda dem: _ndi().gaussian_filter(dem, sigma, truncate=radius / sigma),
               note="same window and weights; edges mirrored where velmora renormalises the weights of the cells"
                    " inside")


def _sobel(dem):
    ndi = _ndi()
    return np.hypot(ndi.sobel(dem, 0), ndi.sobel(dem, 1))


def _classes(dem):
    # The landscape cases' classes (50 m bands), as integers: label() takes integer images only.
    return np.floor(dem / 50.0).astype(np.int64)


def _label(connectivity):
    def run(classes):
        import skimage.measure

        return skimage.measure.label(classes, background=-1, connectivity=connectivity, return_num=True)

    return run


def _cost(dem):
    cost = np.ascontiguousarray(1.0 + np.abs(dem - dem.mean()) / 100.0)
    return cost, (cost.shape[0] // 2, cost.shape[1] // 2)


def _mcp(state):
    import skimage.graph

    cost, start = state
    return skimage.graph.MCP_Geometric(cost, fully_connected=True).find_costs([start])[0]


def _kmeans(k, iterations):
    def run(data):
        from scipy.cluster.vq import kmeans2

        values = data.ravel()
        ordered = np.sort(values)
        n = ordered.size
        start = ordered[[min(n - 1, n // (2 * k) + (j * n) // k) for j in range(k)]]
        return kmeans2(values, start, iter=iterations, minit="matrix")

    return run


def _glcm(radius, texture):
    def run(agg):
        import xrspatial

        return xrspatial.glcm_texture(agg, metric=texture, window_size=2 * radius + 1, levels=32, distance=1).data

    return peer(f"haralick_glcm_compute (r {radius} {texture})", "xarray-spatial glcm_texture", run,
                prepare=lambda dem, wd: as_dataarray(dem), modules=("xrspatial",), threads=NUMBA,
                note="32 levels, distance 1, the feature averaged over the 4 directions' matrices (velmora pools the"
                     " 4 directions into one matrix)")


def _grass_location(dem, workdir):
    """A GRASS location holding the DEM as raster `dem`, made once per size and run."""
    import os
    import subprocess

    loc = os.path.join(workdir, f"grass_{dem.shape[0]}x{dem.shape[1]}")
    if not os.path.exists(loc):
        tif = geotiff(dem, workdir)
        making = loc + ".new"  # renamed once the import worked, so a failed one is not taken for done
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
        subprocess.run(["grass", "-c", "XY", making, "-e"], **quiet)
        subprocess.run(["grass", os.path.join(making, "PERMANENT"), "--exec", "sh", "-c",
                        "r.in.gdal -o input=" + tif + " output=dem && g.region raster=dem"], **quiet)
        os.rename(making, loc)
    return os.path.join(loc, "PERMANENT")


def _r_texture(radius, texture, method):
    def run(mapset):
        import subprocess

        subprocess.run(["grass", mapset, "--exec", "r.texture", "input=dem", "output=tex", f"size={2 * radius + 1}",
                        "distance=1", f"method={method}", "--overwrite", "--quiet"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    return peer(f"haralick_glcm_compute (r {radius} {texture})", "GRASS r.texture", run, prepare=_grass_location,
                programs=("grass", "gdal_translate"),
                threads=GRASS_CLI,
                note="256 grey levels, the feature averaged over the 4 directions (velmora: 32 levels, one matrix"
                     " pooled over the 4 directions)")


def _std(dem, side):
    ndi = _ndi()
    mean = ndi.uniform_filter(dem, side)
    return np.sqrt(np.maximum(ndi.uniform_filter(dem * dem, side) - mean * mean, 0.0))


# Square windows of side 2R + 1 through scipy.ndimage, by velmora function: (label, callable(dem, side), note).
_FOCAL = {
    "focal_mean": ("uniform_filter", lambda dem, s: _ndi().uniform_filter(dem, s), ""),
    "focal_sum": ("uniform_filter", lambda dem, s: _ndi().uniform_filter(dem, s),
                  "the mean filter (the sum is the mean times the count)"),
    "focal_std": ("uniform_filter x2", _std, "two mean filters (mean of squares less the squared mean)"),
    "focal_min": ("minimum_filter", lambda dem, s: _ndi().minimum_filter(dem, s), ""),
    "focal_max": ("maximum_filter", lambda dem, s: _ndi().maximum_filter(dem, s), ""),
    "focal_range": ("maximum - minimum_filter",
                    lambda dem, s: _ndi().maximum_filter(dem, s) - _ndi().minimum_filter(dem, s), ""),
    "focal_median": ("median_filter", lambda dem, s: _ndi().median_filter(dem, s), ""),
    "morph_erode": ("grey_erosion", lambda dem, s: _ndi().grey_erosion(dem, size=(s, s)), MORPH_EDGES),
    "morph_opening": ("grey_opening", lambda dem, s: _ndi().grey_opening(dem, size=(s, s)), MORPH_EDGES),
}


def _focal(name, radius):
    side = 2 * radius + 1
    label, fn, note = _FOCAL[name]
    return _sp(f"{name} (radius {radius})", f"scipy.ndimage {label}", lambda dem: fn(dem, side),
               note=note if name.startswith("morph") else "; ".join(filter(None, [note, CLIPPED])))


PEER_CASES = [
    _gaussian(1),
    _gaussian(5),
    _sp("sobel_edge_compute", "scipy.ndimage sobel x2 + hypot", _sobel, note=EDGES),
    _sp("sobel_edge_compute", "skimage.filters sobel", lambda dem: __import__("skimage.filters").filters.sobel(dem),
        modules=("skimage",), note="magnitude scaled by 1/(4 sqrt 2); " + EDGES),
    _sp("laplacian_compute", "scipy.ndimage laplace", lambda dem: _ndi().laplace(dem), note=EDGES),
    _sp("laplacian_compute", "skimage.filters laplace",
        lambda dem: __import__("skimage.filters").filters.laplace(dem), modules=("skimage",), note=EDGES),
    _sp("label_patches_compute (8)", "skimage.measure label", _label(2), prepare=_classes, modules=("skimage",),
        note="the classes as int64 (converted untimed)"),
    _sp("label_patches_compute (4)", "skimage.measure label", _label(1), prepare=_classes, modules=("skimage",),
        note="the classes as int64 (converted untimed)"),
    _sp("cost_distance_compute", "skimage.graph MCP_Geometric", _mcp, prepare=_cost, modules=("skimage",),
        note="the same step rule (mean of the two costs times the step length)"),
    _sp("kmeans_compute (20 iterations)", "scipy.cluster.vq kmeans2", _kmeans(5, 20),
        note="the values as one feature, 20 iterations from the same sorted-slice centroids (the sort timed too)"),
    # Two of the GLCM cases only: this peer takes about ten seconds per million cells.
    _glcm(1, "contrast"),
    _glcm(3, "entropy"),
    _r_texture(1, "contrast", "contrast"),
    _r_texture(3, "entropy", "entr"),
    *[_focal(name, r) for name in _FOCAL for r in (1, 3, 10)],
]
