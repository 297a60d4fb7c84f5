// D8 flow accumulation: the number of cells that drain into each cell along the direction codes.
#pragma once

#include "core/raster.hpp"

namespace velmora::hydrology {

// Upstream cell counts (the cell itself not included), with the direction raster's transform and CRS and no
// no-data value. Cells on a closed loop of codes keep what their upstream trees gave them and pass nothing on.
core::Result<core::Raster<double>> flow_accumulation(const core::Raster<std::uint8_t>& fdir);

}  // namespace velmora::hydrology
