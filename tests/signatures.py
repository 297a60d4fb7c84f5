"""Every public function's text signature and documentation string, exactly as help() shows them.
One row per function: name -> (text signature, documentation string). A family adds its rows here."""

SIGNATURES = {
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
}
