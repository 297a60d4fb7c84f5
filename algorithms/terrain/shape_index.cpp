// Shape index and curvedness: both start from the principal curvatures k1 >= k2 of the window.
#include "shape_index.hpp"

#include <cmath>
#include <limits>

#include "derivatives.hpp"
#include "algorithms/window/window3.hpp"

namespace velmora::terrain {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class T>
struct Principal {
    T k1, k2;
};

template <class T>
inline Principal<T> principal(const window::Window3T<T>& w, const DerivativeDenominators& den) {
    const DerivativesT<T> d = zevenbergen_thorne(w, den);
    const T hm = (d.r + d.t) * 0.5;
    const T half_diff = (d.r - d.t) * 0.5;
    const T root = window::simd::sqrt(d.s * d.s + half_diff * half_diff);
    return {hm + root, hm - root};
}

template <class Kernel>
core::Raster<double> principal_map(const core::Raster<double>& dem, Kernel&& kernel) {
    const auto den = DerivativeDenominators::from_spacing(dem.cell_size());
    return window::window3_map<double>(dem, kNaN, kNaN, [&](const auto& w) { return kernel(principal(w, den)); });
}

}  // namespace

core::Result<core::Raster<double>> shape_index(const core::Raster<double>& dem) {
    return principal_map(dem, [](const auto& k) {
        using T = decltype(k.k1);
        using window::simd::select, window::simd::splat;
        // |x| >= 1e-20 as two comparisons, which vectors make without a library call.
        auto apart = [](T x) { return (x >= 1e-20) | (x <= -1e-20); };
        const T diff = k.k1 - k.k2;
        const T index = 0.6366197723675814 * window::simd::per_lane(T((k.k1 + k.k2) / diff), [](double x) {
                            return std::atan(x);
                        });
        // An umbilic point (k1 = k2): a pure cap or cup, or no bending at all.
        const T umbilic = select(apart(k.k1), select(k.k1 > 0.0, splat<T>(1.0), splat<T>(-1.0)), splat<T>(kNaN));
        return select(apart(diff), index, umbilic);
    });
}

core::Result<core::Raster<double>> curvedness(const core::Raster<double>& dem) {
    return principal_map(dem, [](const auto& k) {
        return window::simd::sqrt(decltype(k.k1)((k.k1 * k.k1 + k.k2 * k.k2) * 0.5));
    });
}

}  // namespace velmora::terrain
