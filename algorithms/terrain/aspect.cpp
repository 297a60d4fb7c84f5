// Aspect in degrees, radians or eight compass classes, and northness and eastness, as kernels on the 3x3 engine.
#include "aspect.hpp"

#include <cmath>
#include <limits>

#include "algorithms/window/window3.hpp"
#include "core/angles.hpp"

namespace velmora::terrain {

namespace {

constexpr double kFlat = -1.0;

// Raw Horn sums both below 1e-10 in magnitude: a flat cell has no direction. A lane mask for vectors.
template <class T>
auto is_flat(T gx, T gy) {
    return (gx < 1e-10) & (gx > -1e-10) & (gy < 1e-10) & (gy > -1e-10);
}

// f(aspect in radians) on every lane (the library's atan2 takes one lane at a time), `flat` where the cell is
// flat.
template <class T, class F>
T aspect_lanes(T gx, T gy, double flat, F f) {
    const T v = window::simd::per_lane(gx, gy, [f](double x, double y) { return f(aspect_radians(x, y)); });
    return window::simd::select(is_flat(gx, gy), window::simd::splat<T>(flat), v);
}

// One pass instead of an aspect raster followed by a second map: f(aspect in radians), NaN where aspect
// would be the flat marker. The angle is the same wrapped value, so the results are identical.
template <class F>
core::Result<core::Raster<double>> aspect_function(const core::Raster<double>& dem, F f) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    return window::window3_map<double>(dem, kNaN, kNaN, [f](const auto& w) {
        return aspect_lanes(w.gx(), w.gy(), kNaN, f);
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
        return window::window3_map<double>(dem, kFlat, kFlat, [to_output](const auto& w) {
            return aspect_lanes(w.gx(), w.gy(), kFlat, to_output);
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
