// Priority-flood filling: the DEM flooded inwards from its outer ring in order of rising water level.
#pragma once

#include <cstddef>
#include <optional>

#include "core/raster.hpp"

namespace velmora::hydrology {

// Every cell ends at least at the spill level (the level of the neighbour that reaches it plus epsilon).
// Invalid cells keep their value and act as walls; valid cells the flood cannot reach become NaN.
core::Result<core::Raster<double>> priority_flood(const core::Raster<double>& dem, double epsilon);

// The flood itself, for callers that start from their own grid. `in` holds the values read when a cell is first
// reached; `out` holds, on entry, what an unreached valid interior cell keeps, unless `unreached` gives that value.
// `in` and `out` may be the same grid (an in-place flood): a cell's input is read before its output is written.
void flood_from_edges(const double* in, double* out, std::size_t rows, std::size_t cols,
                      const std::optional<double>& nodata, double epsilon,
                      std::optional<double> unreached = std::nullopt);

}  // namespace velmora::hydrology
