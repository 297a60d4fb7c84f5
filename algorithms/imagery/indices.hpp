// Spectral indices: per-cell formulas over co-registered bands of one image.
#pragma once

#include "core/raster.hpp"

namespace velmora::imagery {

// Coefficients of the enhanced vegetation index, in the order of its formula.
struct EviParams {
    double g = 2.5;   // gain
    double c1 = 6.0;  // coefficient of the red band
    double c2 = 7.5;  // coefficient of the blue band
    double l = 1.0;   // constant of the denominator
};

// Every entry refuses bands of another shape than the first (the first mismatch in operand order is
// reported), and gives NaN where an operand is invalid or the denominator is smaller than 1e-10 in absolute
// value. The result carries the first band's transform and CRS and no-data NaN.
core::Result<core::Raster<double>> normalized_difference(const core::Raster<double>& a, const core::Raster<double>& b);
core::Result<core::Raster<double>> bsi(const core::Raster<double>& swir, const core::Raster<double>& red,
                                       const core::Raster<double>& nir, const core::Raster<double>& blue);
core::Result<core::Raster<double>> evi(const core::Raster<double>& nir, const core::Raster<double>& red,
                                       const core::Raster<double>& blue, const EviParams& params);
core::Result<core::Raster<double>> evi2(const core::Raster<double>& nir, const core::Raster<double>& red);
core::Result<core::Raster<double>> reci(const core::Raster<double>& nir, const core::Raster<double>& red_edge);
core::Result<core::Raster<double>> savi(const core::Raster<double>& nir, const core::Raster<double>& red, double l);
// No denominator: NaN where the discriminant is negative.
core::Result<core::Raster<double>> msavi(const core::Raster<double>& nir, const core::Raster<double>& red);

}  // namespace velmora::imagery
