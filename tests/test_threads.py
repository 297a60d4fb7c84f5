"""Results do not depend on the number of threads: every row of CASES runs in a child process at several
pool sizes, and the bytes of its results must agree. A family adds rows here."""

import functools

import pytest

from conftest import run_python

# name -> an expression over the fixtures of PRELUDE (dem: rough terrain with NaN holes, 157 x 211;
# fdir: D8 codes of dem; bands: four positive image bands; classes: a class raster of 6 values with NaN).
CASES = {
    # terrain_slope
    "slope": "velmora.slope(dem, 3.0)",
    # terrain_surface
    "aspect_degrees": "velmora.aspect_degrees(dem)",
    "northness_compute": "velmora.northness_compute(dem)",
    "eastness_compute": "velmora.eastness_compute(dem)",
    "hillshade_compute": "velmora.hillshade_compute(dem, 2.0, 200.0, 30.0)",
    "multidirectional_hillshade": "velmora.multidirectional_hillshade(dem, 2.0)",
    "log_transform_compute": "velmora.log_transform_compute(dem)",
    "surface_area_ratio_compute": "velmora.surface_area_ratio_compute(dem, 2.0)",
    # terrain_curvature
    "curvature_compute": "velmora.curvature_compute(dem, 2.0, 'profile')",
    "advanced_curvature": "velmora.advanced_curvature(dem, 2.0, 'ring_kr')",
    "shape_index_compute": "velmora.shape_index_compute(dem, 2.0)",
    "curvedness_compute": "velmora.curvedness_compute(dem, 2.0)",
    "accumulation_zones_compute": "velmora.accumulation_zones_compute(dem, 2.0)",
    "convergence_index_compute": "velmora.convergence_index_compute(dem, radius=3)",
    # terrain_position
    "tpi_compute": "velmora.tpi_compute(dem, 2.0, 4)",
    "tri_compute": "velmora.tri_compute(dem)",
    "dev_compute": "velmora.dev_compute(dem, 2.0, 5)",
    "landform_classification_compute": "velmora.landform_classification_compute(dem, 2.0)",
    "vrm_compute": "velmora.vrm_compute(dem, 2.0, 3)",
    "geomorphons_compute": "velmora.geomorphons_compute(dem, 2.0)",
    # hydrology (whole units: flats that the filling and routing cross between rows)
    # the fills also on a DEM that crosses several tile edges
    "fill_depressions": (
        "(velmora.fill_depressions(np.round(dem)), velmora.fill_depressions(np.tile(dem, (4, 4))))"
    ),
    "flow_direction_d8": "velmora.flow_direction_d8(velmora.fill_depressions(np.round(dem)))",
    "flow_accumulation_d8": "velmora.flow_accumulation_d8(fdir)",
    "twi_compute": "velmora.twi_compute(np.round(dem))",
    "hand_compute": "velmora.hand_compute(dem, 1.0, 50.0)",
    "stream_network_compute": "velmora.stream_network_compute(dem, 1.0, 50.0)",
    "watershed_compute": "velmora.watershed_compute(fdir)",
    "watershed_compute (large basin)":
        "velmora.watershed_compute((f := velmora.flow_direction_d8(velmora.fill_depressions(np.round(dem)))), 1.0,"
        " *map(int, np.unravel_index(np.argmax(velmora.flow_accumulation_d8(f)), f.shape)))",
    "strahler_order_compute": "velmora.strahler_order_compute(fdir, velmora.stream_network_compute(dem, 1.0, 20.0))",
    "flow_path_length_compute":
        "velmora.flow_path_length_compute(velmora.flow_direction_d8(velmora.fill_depressions(np.round(dem))))",
    # hydrology_flow
    "priority_flood_fill": (
        "(velmora.priority_flood_fill(np.round(dem)), velmora.priority_flood_fill(np.tile(dem, (4, 4))))"
    ),
    "priority_flood_flat_compute": (
        "(velmora.priority_flood_flat_compute(np.round(dem)), velmora.priority_flood_flat_compute(np.tile(dem, (4, 4))))"
    ),
    "breach_fill": "velmora.breach_fill(np.round(dem))",
    "flow_direction_dinf": "velmora.flow_direction_dinf(dem)",
    "flow_accumulation_mfd_compute": "velmora.flow_accumulation_mfd_compute(dem, 1.0, 4.0)",
    "flow_accumulation_adaptive_mfd": "velmora.flow_accumulation_adaptive_mfd(dem)",
    "flow_accumulation_tfga_compute": "velmora.flow_accumulation_tfga_compute(dem)",
    # exchange
    "extract_at_points": "velmora.extract_at_points(bands, *np.random.default_rng(1).uniform(-1, 212, (2, 5000, 1)))",
    "predict_raster": "velmora.predict_raster(bands, lambda x: x[:, 0] - x[:, 1], 1000)",
    # surface
    "solar_radiation_compute": "velmora.solar_radiation_compute(dem, 30.0, 47.0, 150)",
    "uncertainty_slope": "velmora.uncertainty_slope(dem, 30.0, 2.0)",
    "contour_lines_compute": "velmora.contour_lines_compute(dem, 30.0, 5.0)",

    # processing
    "mrvbf_compute": "velmora.mrvbf_compute(dem, 2.0)",
    "valley_depth_compute": "velmora.valley_depth_compute(dem)",
    "gaussian_smoothing_compute": "velmora.gaussian_smoothing_compute(dem, 1.0, 2.2)",
    "feature_preserving_smoothing_compute": "velmora.feature_preserving_smoothing_compute(dem * 0.05, 1.0, 2, 20.0)",
    "cost_distance_compute": "velmora.cost_distance_compute(np.abs(dem) - 5.0, 1.0, 80, 100)",

    # texture and landscape
    "sobel_edge_compute": "velmora.sobel_edge_compute(dem)",
    "laplacian_compute": "velmora.laplacian_compute(dem)",
    "haralick_glcm_compute": "velmora.haralick_glcm_compute(dem, 2, 1, 'correlation')",
    "label_patches_compute": "velmora.label_patches_compute(classes, False)",
    "shannon_diversity_compute": "velmora.shannon_diversity_compute(classes, 2)",
    "simpson_diversity_compute": "velmora.simpson_diversity_compute(classes)",
    "patch_density_compute": "velmora.patch_density_compute(classes, 2)",

    # classification
    "kmeans_compute": "velmora.kmeans_compute(dem, 6, 40)",
    "isodata_compute": "velmora.isodata_compute(dem * 3.0, 4, 20)",
    # interpolation (points: every fifth finite cell of dem's first rows, as (x, y) and value)
    "idw_interpolation": "velmora.idw_interpolation(np.ascontiguousarray(np.argwhere(np.isfinite(dem[:8]))[::5, ::-1] * 0.55), np.ascontiguousarray(dem[:8][np.isfinite(dem[:8])][::5]), 61, 47, 2.5, 1.7)",
    "nearest_neighbor_interpolation": "velmora.nearest_neighbor_interpolation(np.ascontiguousarray(np.argwhere(np.isfinite(dem[:8]))[::5, ::-1] * 0.55), np.ascontiguousarray(dem[:8][np.isfinite(dem[:8])][::5]), 61, 47, 2.5)",
    "natural_neighbor_interpolation": "velmora.natural_neighbor_interpolation(np.ascontiguousarray(np.argwhere(np.isfinite(dem[:8]))[::5, ::-1] * 0.55), np.ascontiguousarray(dem[:8][np.isfinite(dem[:8])][::5]), 61, 47, 2.5)",

    # visibility
    "viewshed_compute": "velmora.viewshed_compute(dem, 2.0, 41, 50, 300.0, 0.3, 0)",
    "viewshed_xdraw_compute": "velmora.viewshed_xdraw_compute(dem, 2.0, 78, 105, 300.0, 0.3, 0)",
    "horizon_angle_map_compute": "velmora.horizon_angle_map_compute(dem, 2.0, 37.0, 60)",
    "sky_view_factor_compute": "velmora.sky_view_factor_compute(dem, 2.0, 16, 12)",
    "openness_positive": "velmora.openness_positive(dem, 2.0, 7, 12)",
    "openness_negative": "velmora.openness_negative(dem, 2.0, 8, 12)",
    "wind_exposure_compute": "velmora.wind_exposure_compute(dem, 2.0, 8, 20)",

    # imagery
    "evi_compute": "velmora.evi_compute(bands[0], bands[1], bands[2])",
    "bsi_compute": "velmora.bsi_compute(*bands)",
    "morph_gradient": "velmora.morph_gradient(dem, 2)",
    "morph_top_hat": "velmora.morph_top_hat(dem, 3)",
    "focal_std": "(velmora.focal_std(dem, 3), velmora.focal_std(dem, 2, True))",
    "focal_median": "(velmora.focal_median(dem, 2), velmora.focal_median(dem, 3, True))",
    "focal_range": "(velmora.focal_range(dem, 4), velmora.focal_range(dem, 2, True))",
}

PRELUDE = """
import hashlib, numpy as np, velmora
rng = np.random.default_rng(7)
dem = np.cumsum(np.cumsum(rng.normal(size=(157, 211)), axis=0), axis=1)
dem[rng.random(dem.shape) < 0.01] = np.nan
fdir = velmora.flow_direction_d8(dem)
bands = [np.ascontiguousarray(rng.uniform(0.01, 1.0, size=(157, 211))) for _ in range(4)]
classes = np.floor(rng.uniform(0, 6, size=(157, 211)))
classes[rng.random(classes.shape) < 0.02] = np.nan

def digest(out):
    h = hashlib.sha256()
    for a in out if isinstance(out, tuple) else (out,):
        h.update(np.ascontiguousarray(a).tobytes() if isinstance(a, np.ndarray) else repr(a).encode())
    return h.hexdigest()
"""


@functools.cache
def _digests(threads):
    code = PRELUDE + "\nfor name, expr in %r.items():\n    print(name, digest(eval(expr)))\n" % CASES
    out = run_python(code, {"RAYON_NUM_THREADS": threads}, timeout=600)
    assert out.returncode == 0, out.stderr
    return dict(line.rsplit(" ", 1) for line in out.stdout.splitlines())


@pytest.mark.skipif(not CASES, reason="no rows yet")
@pytest.mark.parametrize("threads", ["3", "5", "8"])
def test_same_bits_at_any_thread_count(threads):
    one = _digests("1")
    assert sorted(one) == sorted(CASES)
    assert [name for name in CASES if _digests(threads)[name] != one[name]] == []
