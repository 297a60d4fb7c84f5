// Accumulation zones in one pass over the DEM: each window's plan and profile curvature come from the same
// formulas as the curvature measure (same derivatives, same flat test, so the same bits), and are classed at
// once instead of being written out as two whole rasters and read back.
#include "accumulation_zones.hpp"

#include <cmath>
#include <limits>

#include "curvature.hpp"
#include "algorithms/window/window3.hpp"

namespace velmora::terrain {

core::Result<core::Raster<double>> accumulation_zones(const core::Raster<double>& dem) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const auto den = DerivativeDenominators::from_spacing(dem.cell_size());
    return window::window3_map<double>(dem, kNaN, kNaN, [&den](const auto& w) {
        using T = decltype(w.z5);
        using window::simd::select, window::simd::splat;
        const DerivativesT<T> d = evans_young(w, den);
        const T plan = plan_or_flat(d);
        const T profile = profile_or_flat(d);
        // Strict tests: zero and negative zero (flat cells) count as non-negative.
        const auto concave = profile < 0.0;
        const T zone = select(plan < 0.0, select(concave, splat<T>(1.0), splat<T>(2.0)),
                              select(concave, splat<T>(3.0), splat<T>(4.0)));
        return select((plan == plan) & (profile == profile), zone, splat<T>(kNaN));
    });
}

}  // namespace velmora::terrain
