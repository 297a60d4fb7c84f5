// Hillshades as kernels on the 3x3 engine: slope and the downslope angle from the Horn sums, then Lambertian
// illumination from one light or from six.
#include "hillshade.hpp"

#include <cmath>

#include "algorithms/window/window3.hpp"
#include "core/angles.hpp"

namespace velmora::terrain {

namespace {

using core::kDegToRad;

// The light directions of the multidirectional hillshade: compass 0, 60, ..., 300 degrees as (450 - a) degrees
// in radians, deliberately not reduced below 2pi (reducing changes the last bits of every cosine).
constexpr double kLightAzimuths[6] = {450.0 * kDegToRad, 390.0 * kDegToRad, 330.0 * kDegToRad,
                                      270.0 * kDegToRad, 210.0 * kDegToRad, 150.0 * kDegToRad};

// Per-call constants of the illumination formula.
struct Sun {
    double cos_zenith, sin_zenith, d;

    Sun(const core::Raster<double>& dem, double altitude, double cell_size_factor) {
        const double zenith = (90.0 - altitude) * kDegToRad;
        cos_zenith = std::cos(zenith);
        sin_zenith = std::sin(zenith);
        d = dem.cell_size() * cell_size_factor * 8.0;
    }
};

// Slope S and the downslope angle A counter-clockwise from east (the convention of the light direction,
// not the compass aspect), with sin S and cos S. The arithmetic runs on whole vectors, the library's
// functions on one lane at a time.
template <class T>
struct SurfaceAngles {
    T cos_s, sin_s, a;

    VELMORA_LANE SurfaceAngles(const window::Window3T<T>& w, double d) {
        using window::simd::per_lane;
        const T dzdx = w.gx() / d;
        const T dzdy = w.gy() / d;
        const T g = window::simd::sqrt(T(dzdx * dzdx + dzdy * dzdy));
        cos_s = sin_s = g;
        // sin and cos of one lane side by side, so that the compiler can take both from one library call.
        for (std::size_t i = 0; i < window::simd::kLanes<T>; ++i) {
            const double s = std::atan(g[i]);
            cos_s[i] = std::cos(s);
            sin_s[i] = std::sin(s);
        }
        const auto flat = (dzdx < 1e-10) & (dzdx > -1e-10) & (dzdy < 1e-10) & (dzdy > -1e-10);
        const T down = per_lane(dzdy, T(-dzdx), [](double y, double x) { return core::wrap_two_pi(std::atan2(y, x)); });
        a = window::simd::select(flat, window::simd::splat<T>(0.0), down);
    }
};

// Whole numbers 0..255 with halves away from zero, or the illumination itself.
template <class T>
VELMORA_LANE T scale(T v, bool normalized) {
    if (normalized) return v;
    return window::simd::per_lane(T(255.0 * v), [](double x) { return std::round(x); });
}

template <class T>
VELMORA_LANE T cos_lanes(T x) {
    return window::simd::per_lane(x, [](double v) { return std::cos(v); });
}

}  // namespace

core::Result<core::Raster<double>> hillshade(const core::Raster<double>& dem, const HillshadeParams& params) {
    const Sun sun(dem, params.altitude, params.cell_size_factor);
    const double light = ((360.0 - params.azimuth) + 90.0) * kDegToRad;
    const bool normalized = params.normalized;
    return window::window3_map<double>(dem, 0.0, 0.0, [&sun, light, normalized](const auto& w) {
        using T = decltype(w.z5);
        using window::simd::select, window::simd::splat;
        const SurfaceAngles<T> s(w, sun.d);
        T v = sun.cos_zenith * s.cos_s + (s.sin_s * sun.sin_zenith) * cos_lanes(T(light - s.a));
        // Written out so that a NaN illumination passes through unclamped.
        v = select(v < 0.0, splat<T>(0.0), v);
        v = select(v > 1.0, splat<T>(1.0), v);
        return scale(v, normalized);
    });
}

core::Result<core::Raster<double>> multidirectional_hillshade(const core::Raster<double>& dem,
                                                              const MultidirectionalHillshadeParams& params) {
    const Sun sun(dem, params.altitude, params.cell_size_factor);
    const bool normalized = params.normalized;
    return window::window3_map<double>(dem, 0.0, 0.0, [&sun, normalized](const auto& w) {
        using T = decltype(w.z5);
        using window::simd::per_lane, window::simd::splat;
        const SurfaceAngles<T> s(w, sun.d);
        T weights = splat<T>(0.0), total = splat<T>(0.0);
        for (const double phi : kLightAzimuths) {
            const T d = phi - s.a;
            // fmax: a NaN illumination counts as full shade.
            const T h = per_lane(T(sun.cos_zenith * s.cos_s + (s.sin_s * sun.sin_zenith) * cos_lanes(d)),
                                 [](double x) { return std::fmax(x, 0.0); });
            const T c = cos_lanes(T(core::kHalfPi + d));
            const T weight = 1.0 + c * c;
            weights = weights + weight;
            total = total + h * weight;
        }
        // fmin: a NaN quotient reads as full light.
        const T light = per_lane(T(total / weights), [](double x) { return std::fmin(x, 1.0); });
        const T v = window::simd::select(weights > 0.0, light, splat<T>(0.0));
        return scale(v, normalized);
    });
}

}  // namespace velmora::terrain
