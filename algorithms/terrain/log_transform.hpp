// The sign-preserving log transform, a cell-by-cell range compression for any raster.
#pragma once

#include "core/raster.hpp"

namespace velmora::terrain {

// copysign(1, x) * ln(|x| + 1) for every valid cell (outer ring included); NaN for invalid cells.
core::Result<core::Raster<double>> log_transform(const core::Raster<double>& input);

}  // namespace velmora::terrain
