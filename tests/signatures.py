"""Every public function's text signature and documentation string, exactly as help() shows them.
One row per function: name -> (text signature, documentation string). A family adds its rows here."""

SIGNATURES = {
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
}
