"""The 3x3 window engine computes adjacent cells side by side: a cell's result must not depend on where it
falls among them, nor on whether it is one of the columns left over at the end of a row."""

import numpy as np
import pytest

import velmora
from oracles import assert_same_bits

MEASURES = {
    "general": lambda d: velmora.curvature_compute(d, 3.0),
    "profile": lambda d: velmora.curvature_compute(d, 3.0, "profile"),
    "plan": lambda d: velmora.curvature_compute(d, 3.0, "plan"),
    "ring_kr": lambda d: velmora.advanced_curvature(d, 3.0, "ring_kr"),
    "rotor": lambda d: velmora.advanced_curvature(d, 3.0, "rotor"),
    "shape_index": lambda d: velmora.shape_index_compute(d, 3.0),
    "zones": lambda d: velmora.accumulation_zones_compute(d, 3.0),
    "sar": lambda d: velmora.surface_area_ratio_compute(d, cell_size=3.0),
    "slope_percent": lambda d: velmora.slope(d, 3.0, "percent"),
    "aspect": lambda d: velmora.aspect_degrees(d, 3.0),
    "northness": lambda d: velmora.northness_compute(d),
    "hillshade": lambda d: velmora.hillshade_compute(d, cell_size=3.0),
    "multidirectional": lambda d: velmora.multidirectional_hillshade(d, cell_size=3.0),
    "sobel": velmora.sobel_edge_compute,
    "laplacian": velmora.laplacian_compute,
}


@pytest.mark.parametrize("shift", [1, 2, 3, 5])
def test_results_do_not_depend_on_the_lane(rough_dem, shift):
    dem = rough_dem[:10, :23].copy()
    dem[2:5, 2:6] = 7.0  # a flat patch: the flat branches
    dem[6, 9] = np.nan
    dem[3, 15] = np.inf
    dem[7, 20] = -np.inf
    wide = np.hstack([np.zeros((10, shift)), dem])
    for name, f in MEASURES.items():
        # The first column of dem is on the outer ring of dem but inside `wide`.
        assert_same_bits(f(wide)[:, shift + 1 :], f(dem)[:, 1:], name)
