// Measures read from D8 direction codes: Strahler order of a stream network and flow path length.
#pragma once

#include <cstdint>

#include "core/raster.hpp"

namespace velmora::hydrology {

// Strahler order of the cells of `stream_mask` (non-zero = stream) linked by their codes; 0 off the network,
// no-data 0. SizeMismatch when the mask's shape differs from the directions'.
core::Result<core::Raster<double>> strahler_order(const core::Raster<std::uint8_t>& fdir,
                                                  const core::Raster<std::uint8_t>& stream_mask);

// Length in cell units (1 per edge step, sqrt(2) per diagonal) of each cell's downstream path, summed step by
// step from the cell; a walk stops at a cell without flow, before a step off the grid, or after
// rows * cols + 1 steps (closed loops of codes). No-data NaN.
core::Result<core::Raster<double>> flow_path_length(const core::Raster<std::uint8_t>& fdir);

}  // namespace velmora::hydrology
