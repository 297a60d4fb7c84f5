// Depression filling: every cell without a descending way out of the grid is raised until it has one, with a
// small rise per step so that water can cross the raised areas.
#pragma once

#include "core/raster.hpp"

namespace velmora::hydrology {

// Marks a valid interior cell that no chain of valid cells connects to an outlet (half the largest double).
inline constexpr double kUnreached = 8.988465674311579e307;

// The fixed point of the classic sink-filling sweeps (outer ring and invalid cells fixed, every other cell
// max(z, min over reached neighbours of W(n) + epsilon * |cell size| * distance factor)). The result keeps the
// input's transform, CRS and no-data value.
core::Result<core::Raster<double>> fill_sinks(const core::Raster<double>& dem, double epsilon);

}  // namespace velmora::hydrology
