"""SciPy's figures next to the image family's bench cases: cells per second of scipy.ndimage on the same
synthetic DEM, one thread (SciPy's filters run on the calling thread).

Usage: python bench/peers_imagery.py [--size N]

Focal mean and sum compare with uniform_filter, focal std with two uniform filters (mean of squares less the
squared mean), min, max and range with minimum_filter and maximum_filter, focal median with median_filter, and
erosion and opening with grey_erosion and grey_opening; all with the square window of side 2R + 1.
"""

import argparse
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import scipy.ndimage as ndi  # noqa: E402

from bench import synthetic_dem, time_call  # noqa: E402


def std(a, s):
    m = ndi.uniform_filter(a, s)
    return np.sqrt(np.maximum(ndi.uniform_filter(a * a, s) - m * m, 0.0))


PEERS = {
    "morph_erode": lambda a, s: ndi.grey_erosion(a, size=(s, s)),
    "morph_opening": lambda a, s: ndi.grey_opening(a, size=(s, s)),
    "focal_mean": lambda a, s: ndi.uniform_filter(a, s),
    "focal_sum": lambda a, s: ndi.uniform_filter(a, s),
    "focal_std": std,
    "focal_min": lambda a, s: ndi.minimum_filter(a, s),
    "focal_max": lambda a, s: ndi.maximum_filter(a, s),
    "focal_range": lambda a, s: ndi.maximum_filter(a, s) - ndi.minimum_filter(a, s),
    "focal_median": lambda a, s: ndi.median_filter(a, s),
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size", type=int, default=2048)
    opts = ap.parse_args()
    a = synthetic_dem(opts.size)
    print(f"{'scipy.ndimage peer of':36} {'size':>11} {'1 thread cells/s':>22}")
    for name, fn in PEERS.items():
        for r in (1, 3, 10):
            s = 2 * r + 1
            seconds = time_call(lambda: fn(a, s), budget=4.0 if name == "focal_median" else 2.0)
            print(f"{name + f' (radius {r})':36} {opts.size:>5}x{opts.size:<5} {a.size / seconds:>22,.0f}", flush=True)


if __name__ == "__main__":
    main()
