"""Every public function's text signature and documentation string, exactly as help() shows them.
One row per function: name -> (text signature, documentation string). A family adds its rows here."""

SIGNATURES = {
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
}
