// Slope: atan of the gradient magnitude, in the requested units.
#include "slope.hpp"

#include <cmath>
#include <limits>

#include "algorithms/window/window3.hpp"
#include "core/angles.hpp"

namespace velmora::terrain {

core::Result<core::Raster<double>> slope(const core::Raster<double>& dem, SlopeUnits units, double cell_size_factor) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const double d = 8.0 * dem.cell_size() * cell_size_factor;
    auto gradient_angle = [d](const window::Window3& w) {
        const double dzdx = w.gx() / d;
        const double dzdy = w.gy() / d;
        return std::atan(std::sqrt(dzdy * dzdy + dzdx * dzdx));
    };
    switch (units) {
        case SlopeUnits::Degrees:
            return window::window3_map<double>(dem, kNaN, kNaN,
                                       [&](const window::Window3& w) { return gradient_angle(w) * core::kRadToDeg; });
        case SlopeUnits::Percent:
            return window::window3_map<double>(dem, kNaN, kNaN,
                                       [&](const window::Window3& w) { return std::tan(gradient_angle(w)) * 100.0; });
        case SlopeUnits::Radians: break;
    }
    return window::window3_map<double>(dem, kNaN, kNaN, gradient_angle);
}

}  // namespace velmora::terrain
