// TPI, TRI and DEV: each cell against the square window of radius R around it, centre left out.
#pragma once

#include <cstdint>

#include "core/raster.hpp"

namespace velmora::terrain {

// Centre minus the mean of the valid window cells; NaN where the window leaves the raster, the centre is
// invalid or no window cell is valid.
core::Result<core::Raster<double>> tpi(const core::Raster<double>& dem, std::uint64_t radius);
// Root of the mean squared difference between the valid window cells and the centre.
core::Result<core::Raster<double>> tri(const core::Raster<double>& dem, std::uint64_t radius);
// TPI over the population standard deviation of the valid window cells (0 on a window without spread);
// needs two valid window cells.
core::Result<core::Raster<double>> dev(const core::Raster<double>& dem, std::uint64_t radius);

}  // namespace velmora::terrain
