// D-infinity flow direction: the steepest descent over the eight triangular facets around each cell.
#pragma once

#include "core/raster.hpp"
#include "d8.hpp"

namespace velmora::hydrology {

// Angles in radians counter-clockwise from east in [0, 2*pi), -1 where nothing descends, NaN on invalid cells.
// Cells whose facets are incomplete (grid edge, invalid neighbours) fall back to the steepest lower neighbour.
core::Result<core::Raster<double>> flow_direction_dinf(const core::Raster<double>& dem);

}  // namespace velmora::hydrology
