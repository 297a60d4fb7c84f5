// Flow path length: the length of each cell's downstream path along the D8 direction codes.
#pragma once

#include <cstdint>

#include "core/raster.hpp"

namespace velmora::hydrology {

// Length in cell units (1 per edge step, sqrt(2) per diagonal) of each cell's downstream path, summed step by
// step from the cell; a walk stops at a cell without flow, before a step off the grid, or after
// rows * cols + 1 steps (closed loops of codes). No-data NaN.
core::Result<core::Raster<double>> flow_path_length(const core::Raster<std::uint8_t>& fdir);

}  // namespace velmora::hydrology
