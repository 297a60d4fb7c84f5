"""Every public function's text signature and documentation string, exactly as help() shows them.
One row per function: name -> (text signature, documentation string). A family adds its rows here."""

SIGNATURES = {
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
}
