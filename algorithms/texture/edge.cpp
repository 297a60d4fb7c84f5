// Sobel and Laplacian edges as kernels on the 3x3 window engine.
#include "edge.hpp"

#include <cmath>
#include <limits>

#include "algorithms/window/window3.hpp"

namespace velmora::texture {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool too_small(const core::Raster<double>& src) { return src.rows() < 3 || src.cols() < 3; }

// Only NaN is replaced: infinities are data and propagate through the sums.
double or_zero(double z) { return std::isnan(z) ? 0.0 : z; }
}  // namespace

core::Result<core::Raster<double>> sobel_edge(const core::Raster<double>& src) {
    if (too_small(src)) return core::fail(core::Error::algorithm("Sobel requires at least 3x3 raster"));
    return window::window3_map_interior<double>(src, kNaN, kNaN, [](const window::Window3& w) {
        const window::Window3 z{or_zero(w.z1), or_zero(w.z2), or_zero(w.z3), or_zero(w.z4), 0.0,
                                or_zero(w.z6), or_zero(w.z7), or_zero(w.z8), or_zero(w.z9)};
        const double gx = z.gx(), gy = z.gy();
        return std::sqrt(gx * gx + gy * gy);
    });
}

core::Result<core::Raster<double>> laplacian(const core::Raster<double>& src) {
    if (too_small(src)) return core::fail(core::Error::algorithm("Laplacian requires at least 3x3 raster"));
    return window::window3_map_interior<double>(src, kNaN, kNaN, [](const window::Window3& w) {
        if (std::isnan(w.z5) || std::isnan(w.z2) || std::isnan(w.z8) || std::isnan(w.z4) || std::isnan(w.z6))
            return kNaN;
        return w.z2 + w.z8 + w.z4 + w.z6 + (-4.0) * w.z5;
    });
}

}  // namespace velmora::texture
