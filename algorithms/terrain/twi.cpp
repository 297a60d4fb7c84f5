// The wetness-index formula: a cell-by-cell map over two rasters of one shape.
#include "twi.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/parallel.hpp"

namespace velmora::terrain {

core::Result<core::Raster<double>> twi(const core::Raster<double>& accumulation, const core::Raster<double>& slope) {
    if (accumulation.rows() != slope.rows() || accumulation.cols() != slope.cols())
        return core::fail(core::Error::size_mismatch(accumulation.rows(), accumulation.cols(), slope.rows(),
                                                     slope.cols()));
    const double c = accumulation.cell_size();
    const std::size_t cols = accumulation.cols();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    return core::map_rows<double>(accumulation, kNaN, [&](std::size_t r, double* out) {
        const double* a = accumulation.row(r);
        const double* b = slope.row(r);
        for (std::size_t i = 0; i < cols; ++i) {
            if (std::isnan(a[i]) || std::isnan(b[i])) {
                out[i] = kNaN;
                continue;
            }
            // max(b, 0.001) with the floor winning for every b below it
            const double s = b[i] < 0.001 ? 0.001 : b[i];
            out[i] = std::log(((a[i] + 1.0) * c) / std::tan(s));
        }
    });
}

}  // namespace velmora::terrain
