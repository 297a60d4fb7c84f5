// Sign-preserving log transform: one row-parallel pass, no window.
#include "log_transform.hpp"

#include <cmath>
#include <limits>

#include "core/parallel.hpp"

namespace velmora::terrain {

core::Result<core::Raster<double>> log_transform(const core::Raster<double>& input) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const std::size_t cols = input.cols();
    const std::optional<double> nodata = input.nodata;
    return core::map_rows<double>(input, kNaN, [&](std::size_t r, double* out) {
        const double* x = input.row(r);
        for (std::size_t c = 0; c < cols; ++c) {
            // ln(|x| + 1) rather than log1p: the documented formula, with its rounding for small |x|;
            // copysign keeps the sign of -0.
            out[c] = core::is_valid(x[c], nodata) ? std::copysign(1.0, x[c]) * std::log(std::fabs(x[c]) + 1.0) : kNaN;
        }
    });
}

}  // namespace velmora::terrain
