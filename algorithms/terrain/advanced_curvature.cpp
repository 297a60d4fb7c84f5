// Advanced curvatures: one kernel per measure, chosen once per call, each computing only what it needs.
#include "advanced_curvature.hpp"

#include <cmath>
#include <limits>

#include "curvature.hpp"
#include "algorithms/window/window3.hpp"

namespace velmora::terrain {
namespace {

using enum AdvancedCurvatureType;

// Horizontal (kh) and vertical (kv) curvature are plan and profile curvature, taken as 0 where the gradient
// vanishes; the mean curvature H is the general curvature.
template <class T>
struct Basic {
    T h, k, kh, kv;
};

template <class T>
inline T gaussian(const DerivativesT<T>& d, T u) {
    return (d.r * d.t - d.s * d.s) / (u * u);
}

template <class T>
inline Basic<T> basic(const DerivativesT<T>& d, T u) {
    return {mean_curvature(d, u), gaussian(d, u), plan_or_flat(d), profile_or_flat(d)};
}

template <class T>
inline T unsphericity(const Basic<T>& b) {
    const T h2k = b.h * b.h - b.k;
    return window::simd::select(h2k > 0.0, window::simd::sqrt(h2k), window::simd::splat<T>(0.0));
}

template <class T>
inline T difference(const Basic<T>& b) {
    return (b.kv - b.kh) * 0.5;
}

// Both sides of every test are computed and one is picked, so the lanes of a vector do not branch.
template <AdvancedCurvatureType Type, class T>
T measure(const DerivativesT<T>& d) {
    const T s2 = gradient2(d);
    const T u = 1.0 + s2;
    if constexpr (Type == MeanH) {
        return mean_curvature(d, u);
    } else if constexpr (Type == GaussianK) {
        return gaussian(d, u);
    } else if constexpr (Type == Rotor) {
        const T power = window::simd::per_lane(s2, [](double x) { return std::pow(x, 1.5); });
        const T rotor = ((d.p * d.p - d.q * d.q) * d.s - d.p * d.q * (d.r - d.t)) / power;
        return window::simd::select(s2 < kFlatGradient2, window::simd::splat<T>(0.0), rotor);
    } else if constexpr (Type == Laplacian) {
        return d.r + d.t;
    } else {
        const Basic<T> b = basic(d, u);
        if constexpr (Type == UnsphericityM) return unsphericity(b);
        if constexpr (Type == DifferenceE) return difference(b);
        if constexpr (Type == MinimalKmin) return b.h - unsphericity(b);
        if constexpr (Type == MaximalKmax) return b.h + unsphericity(b);
        if constexpr (Type == HorizontalKh) return b.kh;
        if constexpr (Type == VerticalKv) return b.kv;
        if constexpr (Type == HorizontalExcessKhe) return unsphericity(b) - difference(b);
        if constexpr (Type == VerticalExcessKve) return unsphericity(b) + difference(b);
        if constexpr (Type == AccumulationKa) return b.kv * b.kh;
        if constexpr (Type == RingKr) {
            const T m = unsphericity(b), e = difference(b);
            return m * m - e * e;
        }
    }
}

template <AdvancedCurvatureType T>
core::Raster<double> advanced_map(const core::Raster<double>& dem, const DerivativeDenominators& den) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    return window::window3_map<double>(dem, kNaN, kNaN, [&den](const auto& w) { return measure<T>(evans_young(w, den)); });
}

}  // namespace

core::Result<core::Raster<double>> advanced_curvatures(const core::Raster<double>& dem, AdvancedCurvatureType type) {
    const auto den = DerivativeDenominators::from_spacing(dem.cell_size());
    switch (type) {
        case MeanH: return advanced_map<MeanH>(dem, den);
        case GaussianK: return advanced_map<GaussianK>(dem, den);
        case UnsphericityM: return advanced_map<UnsphericityM>(dem, den);
        case DifferenceE: return advanced_map<DifferenceE>(dem, den);
        case MinimalKmin: return advanced_map<MinimalKmin>(dem, den);
        case MaximalKmax: return advanced_map<MaximalKmax>(dem, den);
        case HorizontalKh: return advanced_map<HorizontalKh>(dem, den);
        case VerticalKv: return advanced_map<VerticalKv>(dem, den);
        case HorizontalExcessKhe: return advanced_map<HorizontalExcessKhe>(dem, den);
        case VerticalExcessKve: return advanced_map<VerticalExcessKve>(dem, den);
        case AccumulationKa: return advanced_map<AccumulationKa>(dem, den);
        case RingKr: return advanced_map<RingKr>(dem, den);
        case Rotor: return advanced_map<Rotor>(dem, den);
        case Laplacian: break;
    }
    return advanced_map<Laplacian>(dem, den);
}

}  // namespace velmora::terrain
