// Slope from the Horn sums of the 3x3 window.
#pragma once

#include <cstdint>

#include "core/raster.hpp"

namespace velmora::terrain {

enum class SlopeUnits : std::uint8_t { Degrees = 0, Percent = 1, Radians = 2 };

// Steepness of every interior cell; NaN on the outer ring and where the window is incomplete.
// cell_size_factor multiplies the cell size in the denominator (1.0 for every caller here).
core::Result<core::Raster<double>> slope(const core::Raster<double>& dem, SlopeUnits units, double cell_size_factor);

}  // namespace velmora::terrain
