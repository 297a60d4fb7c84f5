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
    return window::window3_map<double>(dem, kNaN, kNaN, [&den](const window::Window3& w) {
        const Derivatives d = evans_young(w, den);
        const double plan = plan_or_flat(d);
        const double profile = profile_or_flat(d);
        if (std::isnan(plan) || std::isnan(profile)) return kNaN;
        // Strict tests: zero and negative zero (flat cells) count as non-negative.
        if (plan < 0.0) return profile < 0.0 ? 1.0 : 2.0;
        return profile < 0.0 ? 3.0 : 4.0;
    });
}

}  // namespace velmora::terrain
