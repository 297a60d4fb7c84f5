// Focal statistics: a statistic of the valid (non-NaN) values in the square or disc window around each cell,
// windows clipped at the raster's edges.
#pragma once

#include <cstdint>

#include "core/raster.hpp"

namespace velmora::imagery {

struct FocalStatistic {
    enum class Kind : std::uint8_t { Mean, StdDev, Min, Max, Range, Sum, Count, Median, Percentile, Majority };
    Kind kind = Kind::Mean;
    double percentile = 50.0;  // a percentage, read by Percentile only
};

struct FocalParams {
    FocalStatistic statistic;
    std::uint64_t radius = 1;  // in cells, at least 1
    bool circular = false;     // the disc dr^2 + dc^2 <= radius^2 instead of the square
};

// NaN where a window holds no valid value. Fails for radius 0 and for a percentage outside [0, 100] or NaN.
core::Result<core::Raster<double>> focal_statistics(const core::Raster<double>& raster, const FocalParams& params);

}  // namespace velmora::imagery
