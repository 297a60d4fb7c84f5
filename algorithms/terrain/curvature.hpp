// General, profile and plan curvature of the surface fitted to each 3x3 window, and the curvature formulas
// that the other curvature measures share.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/raster.hpp"
#include "derivatives.hpp"

namespace velmora::terrain {

// Codes other than General and Profile are computed as Plan.
enum class CurvatureType : std::uint8_t { General = 0, Profile = 1, Plan = 2 };

struct CurvatureParams {
    double cell_size_factor = 1.0;  // multiplies the absolute pixel width to give the window spacing
    CurvatureType curvature_type = CurvatureType::General;
    DerivativeMethod method = DerivativeMethod::EvansYoung;  // codes other than ZevenbergenThorne are Evans-Young
    bool simple = false;                                     // the formulas without the slope terms
};

// Below this squared gradient the direction of steepest slope is undefined, and so are profile and plan.
inline constexpr double kFlatGradient2 = 1e-20;

// 2pqs, formed as ((2p) q) s.
inline double two_pqs(const Derivatives& d) { return ((2.0 * d.p) * d.q) * d.s; }

// Mean curvature, positive on a summit: -((1 + q^2) r - 2pqs + (1 + p^2) t) / (2 Y^1.5), Y = 1 + p^2 + q^2.
// Every power 1.5 is Y * sqrt(Y).
inline double mean_curvature(const Derivatives& d, double y) {
    return -((1.0 + d.q * d.q) * d.r - two_pqs(d) + (1.0 + d.p * d.p) * d.t) / (2.0 * y * std::sqrt(y));
}

// The second derivative along (profile) and across (plan) the gradient, scaled by p^2 + q^2.
inline double profile_term(const Derivatives& d) { return d.p * d.p * d.r + two_pqs(d) + d.q * d.q * d.t; }
inline double plan_term(const Derivatives& d) { return d.q * d.q * d.r - two_pqs(d) + d.p * d.p * d.t; }

// Curvature along the steepest slope, w = p^2 + q^2 not below the flat threshold.
inline double profile_curvature(const Derivatives& d, double w, double y) {
    return -profile_term(d) / (w * (y * std::sqrt(y)));
}

// Curvature across the steepest slope, w = p^2 + q^2 not below the flat threshold.
inline double plan_curvature(const Derivatives& d, double w, double y) { return -plan_term(d) / (w * std::sqrt(y)); }

inline double gradient2(const Derivatives& d) { return d.p * d.p + d.q * d.q; }

// Profile and plan curvature of one window, 0 where the gradient vanishes: without a gradient there is no slope
// direction to measure along or across.
inline double profile_or_flat(const Derivatives& d) {
    const double w = gradient2(d);
    return w < kFlatGradient2 ? 0.0 : profile_curvature(d, w, 1.0 + w);
}
inline double plan_or_flat(const Derivatives& d) {
    const double w = gradient2(d);
    return w < kFlatGradient2 ? 0.0 : plan_curvature(d, w, 1.0 + w);
}

// The selected curvature of every interior cell; NaN on the outer ring and where the window is incomplete.
// Never fails for any shape or value.
core::Result<core::Raster<double>> curvature(const core::Raster<double>& dem, const CurvatureParams& params);

}  // namespace velmora::terrain
