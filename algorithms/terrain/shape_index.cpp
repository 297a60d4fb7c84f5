// Shape index and curvedness: both start from the principal curvatures k1 >= k2 of the window.
#include "shape_index.hpp"

#include <cmath>
#include <limits>

#include "derivatives.hpp"
#include "algorithms/window/window3.hpp"

namespace velmora::terrain {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Principal {
    double k1, k2;
};

inline Principal principal(const window::Window3& w, const DerivativeDenominators& den) {
    const Derivatives d = zevenbergen_thorne(w, den);
    const double hm = (d.r + d.t) * 0.5;
    const double half_diff = (d.r - d.t) * 0.5;
    const double root = std::sqrt(d.s * d.s + half_diff * half_diff);
    return {hm + root, hm - root};
}

template <class Kernel>
core::Raster<double> principal_map(const core::Raster<double>& dem, Kernel&& kernel) {
    const auto den = DerivativeDenominators::from_spacing(dem.cell_size());
    return window::window3_map<double>(dem, kNaN, kNaN, [&](const window::Window3& w) { return kernel(principal(w, den)); });
}

}  // namespace

core::Result<core::Raster<double>> shape_index(const core::Raster<double>& dem) {
    return principal_map(dem, [](Principal k) {
        if (std::fabs(k.k1 - k.k2) >= 1e-20) return 0.6366197723675814 * std::atan((k.k1 + k.k2) / (k.k1 - k.k2));
        // An umbilic point (k1 = k2): a pure cap or cup, or no bending at all.
        if (std::fabs(k.k1) >= 1e-20) return k.k1 > 0.0 ? 1.0 : -1.0;
        return kNaN;
    });
}

core::Result<core::Raster<double>> curvedness(const core::Raster<double>& dem) {
    return principal_map(dem, [](Principal k) { return std::sqrt((k.k1 * k.k1 + k.k2 * k.k2) * 0.5); });
}

}  // namespace velmora::terrain
