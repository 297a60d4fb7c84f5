"""Every public function's text signature and documentation string, exactly as help() shows them.
One row per function: name -> (text signature, documentation string). A family adds its rows here."""

SIGNATURES = {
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
}
