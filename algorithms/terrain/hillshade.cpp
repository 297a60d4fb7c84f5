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
// not the compass aspect), with sin S and cos S.
struct SurfaceAngles {
    double cos_s, sin_s, a;

    SurfaceAngles(const window::Window3& w, double d) {
        const double dzdx = w.gx() / d;
        const double dzdy = w.gy() / d;
        const double s = std::atan(std::sqrt(dzdx * dzdx + dzdy * dzdy));
        cos_s = std::cos(s);
        sin_s = std::sin(s);
        if (std::fabs(dzdx) < 1e-10 && std::fabs(dzdy) < 1e-10) {
            a = 0.0;
        } else {
            a = core::wrap_two_pi(std::atan2(dzdy, -dzdx));
        }
    }
};

// Whole numbers 0..255 with halves away from zero, or the illumination itself.
double scale(double v, bool normalized) { return normalized ? v : std::round(255.0 * v); }

}  // namespace

core::Result<core::Raster<double>> hillshade(const core::Raster<double>& dem, const HillshadeParams& params) {
    const Sun sun(dem, params.altitude, params.cell_size_factor);
    const double light = ((360.0 - params.azimuth) + 90.0) * kDegToRad;
    const bool normalized = params.normalized;
    return window::window3_map<double>(dem, 0.0, 0.0, [&sun, light, normalized](const window::Window3& w) {
        const SurfaceAngles s(w, sun.d);
        double v = sun.cos_zenith * s.cos_s + (s.sin_s * sun.sin_zenith) * std::cos(light - s.a);
        // Written out so that a NaN illumination passes through unclamped.
        if (v < 0.0) v = 0.0;
        if (v > 1.0) v = 1.0;
        return scale(v, normalized);
    });
}

core::Result<core::Raster<double>> multidirectional_hillshade(const core::Raster<double>& dem,
                                                              const MultidirectionalHillshadeParams& params) {
    const Sun sun(dem, params.altitude, params.cell_size_factor);
    const bool normalized = params.normalized;
    return window::window3_map<double>(dem, 0.0, 0.0, [&sun, normalized](const window::Window3& w) {
        const SurfaceAngles s(w, sun.d);
        double weights = 0.0, total = 0.0;
        for (const double phi : kLightAzimuths) {
            const double d = phi - s.a;
            // fmax: a NaN illumination counts as full shade.
            const double h = std::fmax(sun.cos_zenith * s.cos_s + (s.sin_s * sun.sin_zenith) * std::cos(d), 0.0);
            const double c = std::cos(core::kHalfPi + d);
            const double weight = 1.0 + c * c;
            weights = weights + weight;
            total = total + h * weight;
        }
        // fmin: a NaN quotient reads as full light.
        const double v = weights > 0.0 ? std::fmin(total / weights, 1.0) : 0.0;
        return scale(v, normalized);
    });
}

}  // namespace velmora::terrain
