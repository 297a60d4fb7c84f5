"""Every public function's text signature and documentation string, exactly as help() shows them.
One row per function: name -> (text signature, documentation string). A family adds its rows here."""

SIGNATURES = {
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
}
