"""Every public function's text signature and documentation string, exactly as help() shows them.
One row per function: name -> (text signature, documentation string). A family adds its rows here."""

SIGNATURES = {
    # texture and landscape
    "sobel_edge_compute": ("(data)", "Sobel edge detection (gradient magnitude)."),
    "laplacian_compute": ("(data)", "Laplacian edge detection (second derivative)."),
    "label_patches_compute": (
        "(classification, connectivity8=True)",
        "Label connected patches in a classification raster.\nReturns (patch_labels as f64 array, number_of_patches).",
    ),
}
