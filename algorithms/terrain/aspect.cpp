// Aspect in degrees, radians or eight compass classes, and northness and eastness, as kernels on the 3x3 engine.
#include "aspect.hpp"

#include <cmath>
#include <limits>

#include "algorithms/window/window3.hpp"
#include "core/angles.hpp"

namespace velmora::terrain {

namespace {

constexpr double kFlat = -1.0;

// Raw Horn sums both below 1e-10 in magnitude: a flat cell has no direction.
bool is_flat(double gx, double gy) { return std::fabs(gx) < 1e-10 && std::fabs(gy) < 1e-10; }

// One pass instead of an aspect raster followed by a second map: f(aspect in radians), NaN where aspect
// would be the flat marker. The angle is the same wrapped value, so the results are identical.
template <class F>
core::Result<core::Raster<double>> aspect_function(const core::Raster<double>& dem, F f) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    return window::window3_map<double>(dem, kNaN, kNaN, [f](const window::Window3& w) {
        const double gx = w.gx(), gy = w.gy();
        return is_flat(gx, gy) ? kNaN : f(aspect_radians(gx, gy));
    });
}

}  // namespace

double aspect_compass_class(double d) {
    if (!(d >= 22.5 && d < 337.5)) return 1.0;  // north straddles 0; NaN fails this test too
    if (d < 67.5) return 2.0;
    if (d < 112.5) return 3.0;
    if (d < 157.5) return 4.0;
    if (d < 202.5) return 5.0;
    if (d < 247.5) return 6.0;
    if (d < 292.5) return 7.0;
    return 8.0;
}

core::Result<core::Raster<double>> aspect(const core::Raster<double>& dem, AspectOutput output) {
    auto measure = [&](auto to_output) {
        return window::window3_map<double>(dem, kFlat, kFlat, [to_output](const window::Window3& w) {
            const double gx = w.gx(), gy = w.gy();
            return is_flat(gx, gy) ? kFlat : to_output(aspect_radians(gx, gy));
        });
    };
    switch (output) {
        case AspectOutput::Degrees: return measure([](double theta) { return theta * core::kRadToDeg; });
        case AspectOutput::Compass8:
            return measure([](double theta) { return aspect_compass_class(theta * core::kRadToDeg); });
        case AspectOutput::Radians: break;
    }
    return measure([](double theta) { return theta; });
}

core::Result<core::Raster<double>> northness(const core::Raster<double>& dem) {
    return aspect_function(dem, [](double theta) { return std::cos(theta); });
}

core::Result<core::Raster<double>> eastness(const core::Raster<double>& dem) {
    return aspect_function(dem, [](double theta) { return std::sin(theta); });
}

}  // namespace velmora::terrain
