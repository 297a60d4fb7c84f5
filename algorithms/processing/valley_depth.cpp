// Valley depth from one priority flood of the inverted DEM.
#include "valley_depth.hpp"

#include <cmath>
#include <limits>

#include "algorithms/hydrology/priority_flood.hpp"

namespace velmora::processing {

core::Result<core::Raster<double>> valley_depth(const core::Raster<double>& dem) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const double* z = dem.data();
    const std::size_t n = dem.size();
    double zmax = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i)
        if (core::is_valid(z[i], dem.nodata) && z[i] > zmax) zmax = z[i];
    if (std::isinf(zmax)) return core::fail(core::Error::other("DEM contains no valid elevation data"));

    auto inverted = core::Raster<double>::uninit_like(dem, dem.rows(), dem.cols());
    inverted.nodata = kNaN;
    double* inv = inverted.data();
    for (std::size_t i = 0; i < n; ++i) inv[i] = core::is_valid(z[i], dem.nodata) ? zmax - z[i] : kNaN;

    auto filled = hydrology::priority_flood(inverted, 0.0);
    if (!filled) return core::fail(std::move(filled.error()));
    // The depth overwrites the filled surface in place; the result takes its grid.
    double* depth = filled->data();
    for (std::size_t i = 0; i < n; ++i) {
        const double d = std::isnan(inv[i]) || std::isnan(depth[i]) ? kNaN : depth[i] - inv[i];
        depth[i] = d < 0.0 ? 0.0 : d;
    }
    filled->nodata = kNaN;
    return std::move(*filled);
}

}  // namespace velmora::processing
