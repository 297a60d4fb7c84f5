// Valley depth from one priority flood of the inverted DEM.
#include "valley_depth.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "algorithms/hydrology/priority_flood.hpp"
#include "core/parallel.hpp"

namespace velmora::processing {

namespace {

// The highest valid elevation, the first of equal ones in row-major order (so the sign of a zero maximum is the
// row-major walk's): each block of rows keeps its own, and the blocks are taken in order.
double highest_valid(const core::Raster<double>& dem) {
    const std::size_t rows = dem.rows(), cols = dem.cols();
    const std::size_t chunk = core::default_chunk(rows);
    std::vector<double> block_max((rows + chunk - 1) / chunk, -std::numeric_limits<double>::infinity());
    core::parallel_chunks(rows, chunk, [&](std::size_t b, std::size_t e) {
        double zmax = -std::numeric_limits<double>::infinity();
        for (std::size_t r = b; r < e; ++r) {
            core::check_cancel();
            const double* z = dem.row(r);
            for (std::size_t c = 0; c < cols; ++c)
                if (core::is_valid(z[c], dem.nodata) && z[c] > zmax) zmax = z[c];
        }
        block_max[b / chunk] = zmax;
    });
    double zmax = -std::numeric_limits<double>::infinity();
    for (const double m : block_max)
        if (m > zmax) zmax = m;
    return zmax;
}

}  // namespace

core::Result<core::Raster<double>> valley_depth(const core::Raster<double>& dem) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const std::size_t cols = dem.cols();
    const double zmax = dem.empty() ? -std::numeric_limits<double>::infinity() : highest_valid(dem);
    if (std::isinf(zmax)) return core::fail(core::Error::other("DEM contains no valid elevation data"));

    const auto inverted = core::map_rows<double>(dem, kNaN, [&](std::size_t r, double* inv) {
        const double* z = dem.row(r);
        for (std::size_t c = 0; c < cols; ++c) inv[c] = core::is_valid(z[c], dem.nodata) ? zmax - z[c] : kNaN;
    });

    auto filled = hydrology::priority_flood(inverted, 0.0);
    if (!filled) return core::fail(std::move(filled.error()));
    // The depth overwrites the filled surface in place; the result takes its grid.
    core::parallel_for(dem.rows(), [&](std::size_t r) {
        const double* inv = inverted.row(r);
        double* depth = filled->row(r);
        for (std::size_t c = 0; c < cols; ++c) {
            const double d = std::isnan(inv[c]) || std::isnan(depth[c]) ? kNaN : depth[c] - inv[c];
            depth[c] = d < 0.0 ? 0.0 : d;
        }
    });
    filled->nodata = kNaN;
    return std::move(*filled);
}

}  // namespace velmora::processing
