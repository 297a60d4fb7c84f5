// Sobel and Laplacian edges as kernels on the 3x3 window engine.
#include "edge.hpp"

#include <cmath>
#include <limits>

#include "algorithms/window/window3.hpp"

namespace velmora::texture {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool too_small(const core::Raster<double>& src) { return src.rows() < 3 || src.cols() < 3; }

// Only NaN is replaced: infinities are data and propagate through the sums. Works lane by lane on vectors.
template <class T>
T or_zero(T z) {
    return window::simd::select(z == z, z, window::simd::splat<T>(0.0));
}
}  // namespace

core::Result<core::Raster<double>> sobel_edge(const core::Raster<double>& src) {
    if (too_small(src)) return core::fail(core::Error::algorithm("Sobel requires at least 3x3 raster"));
    return window::window3_map_interior<double>(src, kNaN, kNaN, [](const auto& w) {
        using T = decltype(w.z5);
        const window::Window3T<T> z{or_zero(w.z1), or_zero(w.z2), or_zero(w.z3), or_zero(w.z4), window::simd::splat<T>(0.0),
                                    or_zero(w.z6), or_zero(w.z7), or_zero(w.z8), or_zero(w.z9)};
        const T gx = z.gx(), gy = z.gy();
        return window::simd::sqrt(T(gx * gx + gy * gy));
    });
}

core::Result<core::Raster<double>> laplacian(const core::Raster<double>& src) {
    if (too_small(src)) return core::fail(core::Error::algorithm("Laplacian requires at least 3x3 raster"));
    return window::window3_map_interior<double>(src, kNaN, kNaN, [](const auto& w) {
        using T = decltype(w.z5);
        const auto complete = (w.z5 == w.z5) & (w.z2 == w.z2) & (w.z8 == w.z8) & (w.z4 == w.z4) & (w.z6 == w.z6);
        return window::simd::select(complete, T(w.z2 + w.z8 + w.z4 + w.z6 + (-4.0) * w.z5), window::simd::splat<T>(kNaN));
    });
}

}  // namespace velmora::texture
