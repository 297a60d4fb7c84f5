// Contour lines: a row-parallel pair test against the right and lower neighbours.
#include "contour.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/parallel.hpp"

namespace velmora::surface {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Pairs closer than this are the same elevation: a flat area carries no contour.
constexpr double kMinRise = 1e-15;

// The lowest level at or above the lower of z and zn when it does not exceed the higher one; NaN otherwise.
double pair_level(double z, double zn, double interval, double base) {
    if (std::isnan(zn)) return kNaN;
    const double lo = std::min(z, zn), hi = std::max(z, zn);
    if (!(hi - lo > kMinRise)) return kNaN;
    const double level = base + interval * std::ceil((lo - base) / interval);
    return lo <= level && level <= hi ? level : kNaN;
}

}  // namespace

core::Result<core::Raster<double>> contour_lines(const core::Raster<double>& dem, double interval, double base) {
    if (interval <= 0.0) return core::fail(core::Error::algorithm("Contour interval must be > 0"));
    const std::size_t rows = dem.rows(), cols = dem.cols();
    return core::map_rows<double>(dem, kNaN, [&](std::size_t r, double* out) {
        const double* row = dem.row(r);
        const double* below = r + 1 < rows ? dem.row(r + 1) : nullptr;
        for (std::size_t c = 0; c < cols; ++c) {
            const double z = row[c];
            double level = kNaN;
            if (!std::isnan(z)) {
                if (c + 1 < cols) level = pair_level(z, row[c + 1], interval, base);
                if (std::isnan(level) && below) level = pair_level(z, below[c], interval, base);
            }
            out[c] = level;
        }
    });
}

}  // namespace velmora::surface
