// Curvature on the local window engine: the options are resolved once per call into one specialised kernel,
// so the per-cell loop carries no option tests.
#include "curvature.hpp"

#include <limits>

#include "algorithms/window/window3.hpp"

namespace velmora::terrain {
namespace {

template <CurvatureType Type, DerivativeMethod Method, bool Simple>
core::Raster<double> curvature_map(const core::Raster<double>& dem, const DerivativeDenominators& den) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    return window::window3_map<double>(dem, kNaN, kNaN, [&den](const auto& win) {
        using T = decltype(win.z5);
        const DerivativesT<T> d = derivatives<Method>(win, den);
        if constexpr (Type == CurvatureType::General) {
            if constexpr (Simple)
                return (d.r + d.t) * -0.5;
            else
                return mean_curvature(d, T(1.0 + gradient2(d)));
        } else if constexpr (!Simple) {
            if constexpr (Type == CurvatureType::Profile)
                return profile_or_flat(d);
            else
                return plan_or_flat(d);
        } else {
            const T w = gradient2(d);
            const T curvature = -(Type == CurvatureType::Profile ? profile_term(d) : plan_term(d)) / w;
            return window::simd::select(w < kFlatGradient2, window::simd::splat<T>(0.0), curvature);
        }
    });
}

template <CurvatureType Type, DerivativeMethod Method>
core::Raster<double> curvature_simple(const core::Raster<double>& dem, const DerivativeDenominators& den,
                                      bool simple) {
    return simple ? curvature_map<Type, Method, true>(dem, den) : curvature_map<Type, Method, false>(dem, den);
}

template <CurvatureType Type>
core::Raster<double> curvature_method(const core::Raster<double>& dem, const DerivativeDenominators& den,
                                      const CurvatureParams& params) {
    if (params.method == DerivativeMethod::ZevenbergenThorne)
        return curvature_simple<Type, DerivativeMethod::ZevenbergenThorne>(dem, den, params.simple);
    return curvature_simple<Type, DerivativeMethod::EvansYoung>(dem, den, params.simple);
}

}  // namespace

core::Result<core::Raster<double>> curvature(const core::Raster<double>& dem, const CurvatureParams& params) {
    const auto den = DerivativeDenominators::from_spacing(dem.cell_size() * params.cell_size_factor);
    switch (params.curvature_type) {
        case CurvatureType::General: return curvature_method<CurvatureType::General>(dem, den, params);
        case CurvatureType::Profile: return curvature_method<CurvatureType::Profile>(dem, den, params);
        default: return curvature_method<CurvatureType::Plan>(dem, den, params);
    }
}

}  // namespace velmora::terrain
