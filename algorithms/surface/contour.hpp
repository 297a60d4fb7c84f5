// Contour lines drawn as a raster: a cell carries the level that lies between it and its right neighbour,
// or else its lower neighbour.
#pragma once

#include "core/raster.hpp"

namespace velmora::surface {

// Levels are base + k * interval for whole k; a pair spanning several takes the lowest. Only NaN marks a
// missing elevation. interval must be > 0 (NaN passes and gives an all-NaN result).
core::Result<core::Raster<double>> contour_lines(const core::Raster<double>& dem, double interval, double base);

}  // namespace velmora::surface
