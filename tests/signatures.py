"""Every public function's text signature and documentation string, exactly as help() shows them.
One row per function: name -> (text signature, documentation string). A family adds its rows here."""

SIGNATURES = {
    # terrain_slope
    "slope": (
        '(dem, cell_size=1.0, units="degrees")',
        "Compute slope from a DEM.\n\nArgs:\n    dem: 2D numpy array (f64) of elevation values\n    cell_size: Cell "
        'size in map units (meters)\n    units: "degrees" (default) or "percent"\n\nReturns:\n    2D numpy array of '
        "slope values",
    ),
    # terrain_surface
    "aspect_degrees": ("(dem, cell_size=1.0)", "Compute aspect in degrees (0-360, 0=North, clockwise)."),
    "hillshade_compute": ("(dem, cell_size=1.0, azimuth=315.0, altitude=45.0)", "Compute hillshade from a DEM."),
    "multidirectional_hillshade": ("(dem, cell_size=1.0)", "Compute multidirectional hillshade."),
    "northness_compute": ("(dem, cell_size=1.0)", "Compute northness (cos of aspect)."),
    "eastness_compute": ("(dem, cell_size=1.0)", "Compute eastness (sin of aspect)."),
    "surface_area_ratio_compute": ("(dem, cell_size=1.0)", "Compute surface area ratio (Jenness 2004)."),
    "log_transform_compute": ("(data)", "Sign-preserving log transform: f(x) = sign(x) * ln(1 + |x|)."),
    # terrain_curvature
    "curvature_compute": (
        '(dem, cell_size=1.0, ctype="general")',
        'Compute curvature. `ctype`: "general", "profile", or "plan".',
    ),
    "shape_index_compute": ("(dem, cell_size=1.0)", "Compute shape index."),
    "curvedness_compute": ("(dem, cell_size=1.0)", "Compute curvedness."),
    "advanced_curvature": (
        '(dem, cell_size=1.0, ctype="mean_h")',
        'Compute advanced curvature (Florinsky system).\nctype options: "mean_h", "gaussian_k", "unsphericity_m", '
        '"difference_e",\n"minimal_kmin", "maximal_kmax", "horizontal_kh", "vertical_kv",\n"horizontal_excess_khe", '
        '"vertical_excess_kve", "accumulation_ka",\n"ring_kr", "rotor", "laplacian"',
    ),
    "convergence_index_compute": ("(dem, cell_size=1.0, radius=1)", "Compute convergence index."),
    "accumulation_zones_compute": ("(dem, cell_size=1.0)", "Classify terrain into accumulation/dispersion zones."),
    # terrain_position
    "tpi_compute": ("(dem, cell_size=1.0, radius=3)", "Compute TPI (Topographic Position Index)."),
    "tri_compute": ("(dem, cell_size=1.0)", "Compute TRI (Terrain Ruggedness Index)."),
    "geomorphons_compute": (
        "(dem, cell_size=1.0, flatness=1.0, radius=10)",
        "Compute geomorphons landform classification. Returns u8 landform codes.",
    ),
    "dev_compute": ("(dem, cell_size=1.0, radius=10)", "Compute DEV (Deviation from Mean Elevation)."),
    "vrm_compute": ("(dem, cell_size=1.0, radius=1)", "Compute VRM (Vector Ruggedness Measure)."),
    "landform_classification_compute": (
        "(dem, cell_size=1.0)",
        "Compute landform classification (Weiss 2001, 11 classes).",
    ),
    # hydrology
    "fill_depressions": ("(dem, cell_size=1.0)", "Fill sinks (depressions) in a DEM."),
    "flow_direction_d8": ("(dem, cell_size=1.0)", "Compute D8 flow direction. Returns u8 direction codes."),
    "flow_accumulation_d8": ("(fdir, cell_size=1.0)", "Compute flow accumulation from D8 flow direction raster."),
    "twi_compute": ("(dem, cell_size=1.0)", "Compute TWI from a DEM (fill → flow_dir → flow_acc → slope → TWI)."),
    "hand_compute": (
        "(dem, cell_size=1.0, stream_threshold=1000.0)",
        "Compute HAND from a DEM (fill → flow_dir → flow_acc → HAND).",
    ),
    "stream_network_compute": (
        "(dem, cell_size=1.0, threshold=1000.0)",
        "Extract stream network from flow accumulation.",
    ),
    "watershed_compute": (
        "(fdir, cell_size=1.0, pour_row=0, pour_col=0)",
        "Delineate watershed from D8 flow direction with pour point.",
    ),
    "strahler_order_compute": (
        "(fdir, stream_mask, cell_size=1.0)",
        "Compute Strahler stream order from flow direction and stream mask.",
    ),
    "flow_path_length_compute": ("(fdir, cell_size=1.0)", "Compute flow path length from D8 flow direction."),
    # hydrology_flow
    "priority_flood_fill": ("(dem, cell_size=1.0)", "Priority-flood depression filling (Barnes 2014)."),
    "flow_direction_dinf": (
        "(dem, cell_size=1.0)",
        "Compute D-infinity flow direction (Tarboton 1997).\nReturns continuous flow angles in radians [0, 2π), -1 "
        "for pits.",
    ),
    "breach_fill": ("(dem, cell_size=1.0)", "Breach depressions (Lindsay 2016) - preferred over filling."),
    "flow_accumulation_mfd_compute": (
        "(dem, cell_size=1.0, exponent=1.1)",
        "Compute MFD (Multiple Flow Direction) accumulation.",
    ),
    "flow_accumulation_tfga_compute": ("(dem, cell_size=1.0)", "TFGA (Facet-to-Facet) flow accumulation."),
    "flow_accumulation_adaptive_mfd": (
        "(dem, cell_size=1.0, convergence=8.9)",
        "Adaptive MFD flow accumulation (Qin 2011).",
    ),
    "priority_flood_flat_compute": ("(dem, cell_size=1.0)", "Priority-flood with flat resolution."),
    # exchange
    "extract_at_points": (
        "(rasters, points_col, points_row)",
        "Extract pixel values from multiple rasters at point locations.\n\nArgs:\n    rasters: list of 2D numpy "
        "arrays (all same shape)\n    points_x: 1D array of X coordinates (in pixel space: column indices)\n    "
        "points_y: 1D array of Y coordinates (in pixel space: row indices)\n\nReturns:\n    2D numpy array of shape "
        "(N_valid_points, N_rasters) with extracted values.\n    Points outside bounds or with NaN in any raster are "
        "excluded.\n\nExample:\n    import velmora, rasterio, numpy as np\n    slope = "
        'rasterio.open("slope.tif").read(1).astype(np.float64)\n    aspect = '
        'rasterio.open("aspect.tif").read(1).astype(np.float64)\n    # Convert geo coords to pixel coords using '
        "rasterio transform\n    cols, rows = rasterio.transform.rowcol(transform, xs, ys)\n    X = "
        "velmora.extract_at_points([slope, aspect], cols, rows)",
    ),
    "predict_raster": (
        "(rasters, predict_fn, batch_size=100000)",
        "Apply a Python prediction function to a stack of rasters, producing a prediction raster.\n\nArgs:\n    "
        "rasters: list of 2D numpy arrays (all same shape), one per feature\n    predict_fn: Python callable that "
        "takes a 2D array (N, n_features) and returns 1D array (N,)\n    batch_size: number of pixels per batch "
        "(default 100000)\n\nReturns:\n    2D numpy array with predictions. NaN where any input raster has NaN.\n\n"
        "Example:\n    import velmora, xgboost as xgb\n    model = xgb.XGBRegressor().fit(X_train, y_train)\n    "
        "prediction = velmora.predict_raster([slope, aspect, tpi], model.predict)",
    ),

    # surface: solar radiation, DEM-error uncertainty, contour lines
    "solar_radiation_compute": (
        "(dem, cell_size=1.0, latitude=45.0, day=172)",
        "Compute solar radiation (daily total Wh/m\u00b2) from a DEM.",
    ),
    "uncertainty_slope": (
        "(dem, cell_size=1.0, dem_rmse=1.0)",
        "Compute uncertainty maps (slope RMSE) from DEM error.",
    ),
    "contour_lines_compute": (
        "(dem, cell_size=1.0, interval=10.0)",
        "Generate contour lines as a raster.",
    ),

    # processing
    "mrvbf_compute": (
        "(dem, cell_size=1.0)",
        "Compute MRVBF (Multi-resolution Valley Bottom Flatness).\nReturns a tuple (mrvbf, mrrtf).",
    ),
    "valley_depth_compute": ("(dem, cell_size=1.0)", "Compute valley depth."),
    "gaussian_smoothing_compute": (
        "(dem, cell_size=1.0, sigma=1.0)",
        "Gaussian smoothing of a DEM.",
    ),
    "feature_preserving_smoothing_compute": (
        "(dem, cell_size=1.0, iterations=3, threshold=15.0)",
        "Feature-preserving DEM smoothing.",
    ),
    "cost_distance_compute": (
        "(cost_surface, cell_size=1.0, source_row=0, source_col=0)",
        "Compute cost distance from source cells.",
    ),

    # texture and landscape
    "sobel_edge_compute": ("(data)", "Sobel edge detection (gradient magnitude)."),
    "laplacian_compute": ("(data)", "Laplacian edge detection (second derivative)."),
    "haralick_glcm_compute": (
        '(data, radius=3, distance=1, texture="contrast")',
        'Compute GLCM (Haralick) texture feature.\ntexture: "contrast", "energy", "homogeneity", "correlation", '
        '"entropy", "dissimilarity"',
    ),
    "label_patches_compute": (
        "(classification, connectivity8=True)",
        "Label connected patches in a classification raster.\nReturns (patch_labels as f64 array, number_of_patches).",
    ),
    "shannon_diversity_compute": (
        "(classification, radius=3)",
        "Compute Shannon Diversity Index in a moving window.",
    ),
    "simpson_diversity_compute": (
        "(classification, radius=3)",
        "Compute Simpson Diversity Index in a moving window.",
    ),
    "patch_density_compute": ("(classification, radius=3)", "Compute patch density in a moving window."),
    "landscape_metrics_compute": (
        "(classification)",
        "Compute landscape-level metrics (SHDI, SIDI, etc.).\nReturns a tuple (shdi, sidi, num_patches, num_classes, "
        "total_area_m2, total_cells).",
    ),

    # classification
    "kmeans_compute": ("(data, k=5, max_iterations=100)", "K-means unsupervised classification on a single raster."),
    "isodata_compute": ("(data, initial_k=5, max_iterations=50)", "ISODATA unsupervised classification on a single raster."),
    # interpolation
    "idw_interpolation": (
        "(points_xy, values, grid_rows=100, grid_cols=100, cellsize=1.0, power=2.0)",
        "IDW interpolation from scattered points to a raster grid.\nPoints given as (N,2) array of (x,y) coords, "
        "values as (N,) array.",
    ),
    "nearest_neighbor_interpolation": (
        "(points_xy, values, grid_rows=100, grid_cols=100, cellsize=1.0)",
        "Nearest-neighbor interpolation from scattered points to a raster grid.",
    ),
    "natural_neighbor_interpolation": (
        "(points_xy, values, grid_rows=100, grid_cols=100, cellsize=1.0)",
        "Natural neighbor (Sibson) interpolation from scattered points to a raster grid.",
    ),

    # visibility
    "viewshed_compute": (
        "(dem, cell_size=1.0, observer_row=0, observer_col=0, observer_height=1.8, target_height=0.0, max_radius=0)",
        "Compute viewshed from observer location.",
    ),
    "viewshed_xdraw_compute": (
        "(dem, cell_size=1.0, observer_row=0, observer_col=0, observer_height=1.8, target_height=0.0, max_radius=0)",
        "Compute XDraw viewshed (faster than Bresenham for large DEMs).",
    ),
    "horizon_angle_map_compute": (
        "(dem, cell_size=1.0, direction_degrees=0.0, max_distance=100)",
        "Compute horizon angle map for a single azimuth direction.",
    ),
    "sky_view_factor_compute": ("(dem, cell_size=1.0, directions=16, radius=10)", "Compute sky view factor."),
    "openness_positive": (
        "(dem, cell_size=1.0, directions=8, radius=10)",
        "Compute positive openness (above-horizon visibility).",
    ),
    "openness_negative": (
        "(dem, cell_size=1.0, directions=8, radius=10)",
        "Compute negative openness (below-horizon enclosure).",
    ),
    "wind_exposure_compute": (
        "(dem, cell_size=1.0, directions=8, max_distance=30)",
        "Compute wind exposure (Topex index).",
    ),

    # imagery: spectral indices, morphology, focal statistics
    'ndvi_compute': ('(nir, red)', 'Compute NDVI from NIR and Red bands.'),
    'ndwi_compute': ('(green, nir)', 'Compute NDWI from Green and NIR bands.'),
    'savi_compute': ('(nir, red, l_factor=0.5)', 'Compute SAVI from NIR and Red bands.'),
    'normalized_diff': ('(a, b)', 'Compute normalized difference: (A - B) / (A + B).'),
    'mndwi_compute': ('(green, swir)', 'Compute MNDWI (Modified NDWI) from Green and SWIR bands.'),
    'nbr_compute': ('(nir, swir)', 'Compute NBR (Normalized Burn Ratio) from NIR and SWIR bands.'),
    'evi_compute': ('(nir, red, blue, g=2.5, c1=6.0, c2=7.5, l=1.0)', 'Compute EVI (Enhanced Vegetation Index) from NIR, Red, and Blue bands.'),
    'bsi_compute': ('(swir, nir, red, blue)', 'Compute BSI (Bare Soil Index) from SWIR, NIR, Red, and Blue bands.'),
    'ndre_compute': ('(nir, red_edge)', 'Compute NDRE (Normalized Difference Red Edge) from NIR and RedEdge bands.'),
    'gndvi_compute': ('(nir, green)', 'Compute GNDVI (Green NDVI) from NIR and Green bands.'),
    'ngrdi_compute': ('(green, red)', 'Compute NGRDI (Normalized Green-Red Difference) from Green and Red bands.'),
    'reci_compute': ('(nir, red_edge)', 'Compute RECI (Red Edge Chlorophyll Index) from NIR and RedEdge bands.'),
    'ndsi_compute': ('(green, swir)', 'Compute NDSI (Normalized Difference Snow Index) from Green and SWIR bands.'),
    'ndbi_compute': ('(swir, nir)', 'Compute NDBI (Normalized Difference Built-up Index) from SWIR and NIR bands.'),
    'ndmi_compute': ('(nir, swir)', 'Compute NDMI (Normalized Difference Moisture Index) from NIR and SWIR bands.'),
    'msavi_compute': ('(nir, red)', 'Compute MSAVI (Modified Soil-Adjusted Vegetation Index) from NIR and Red bands.'),
    'evi2_compute': ('(nir, red)', 'Compute EVI2 (Two-band Enhanced Vegetation Index) from NIR and Red bands.'),
    'morph_erode': ('(data, radius=1)', 'Morphological erosion with square kernel.'),
    'morph_dilate': ('(data, radius=1)', 'Morphological dilation with square kernel.'),
    'morph_opening': ('(data, radius=1)', 'Morphological opening (erosion followed by dilation).'),
    'morph_closing': ('(data, radius=1)', 'Morphological closing (dilation followed by erosion).'),
    'morph_gradient': ('(data, radius=1)', 'Morphological gradient (dilation minus erosion).'),
    'morph_top_hat': ('(data, radius=1)', 'Top-hat transform (original minus opening). Extracts bright features.'),
    'morph_black_hat': ('(data, radius=1)', 'Black-hat transform (closing minus original). Extracts dark features.'),
    'focal_mean': ('(data, radius=1, circular=False)', 'Focal mean statistic.'),
    'focal_std': ('(data, radius=1, circular=False)', 'Focal standard deviation.'),
    'focal_range': ('(data, radius=1, circular=False)', 'Focal range (max - min).'),
    'focal_min': ('(data, radius=1, circular=False)', 'Focal minimum statistic.'),
    'focal_max': ('(data, radius=1, circular=False)', 'Focal maximum statistic.'),
    'focal_sum': ('(data, radius=1, circular=False)', 'Focal sum statistic.'),
    'focal_median': ('(data, radius=1, circular=False)', 'Focal median statistic.'),
}
