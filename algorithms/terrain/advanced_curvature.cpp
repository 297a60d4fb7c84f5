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
struct Basic {
    double h, k, kh, kv;
};

inline double gaussian(const Derivatives& d, double u) { return (d.r * d.t - d.s * d.s) / (u * u); }

inline Basic basic(const Derivatives& d, double u) {
    return {mean_curvature(d, u), gaussian(d, u), plan_or_flat(d), profile_or_flat(d)};
}

inline double unsphericity(const Basic& b) {
    const double h2k = b.h * b.h - b.k;
    return h2k > 0.0 ? std::sqrt(h2k) : 0.0;
}

inline double difference(const Basic& b) { return (b.kv - b.kh) * 0.5; }

template <AdvancedCurvatureType T>
double measure(const Derivatives& d) {
    const double s2 = gradient2(d);
    const double u = 1.0 + s2;
    if constexpr (T == MeanH) {
        return mean_curvature(d, u);
    } else if constexpr (T == GaussianK) {
        return gaussian(d, u);
    } else if constexpr (T == Rotor) {
        if (s2 < kFlatGradient2) return 0.0;
        return ((d.p * d.p - d.q * d.q) * d.s - d.p * d.q * (d.r - d.t)) / std::pow(s2, 1.5);
    } else if constexpr (T == Laplacian) {
        return d.r + d.t;
    } else {
        const Basic b = basic(d, u);
        if constexpr (T == UnsphericityM) return unsphericity(b);
        if constexpr (T == DifferenceE) return difference(b);
        if constexpr (T == MinimalKmin) return b.h - unsphericity(b);
        if constexpr (T == MaximalKmax) return b.h + unsphericity(b);
        if constexpr (T == HorizontalKh) return b.kh;
        if constexpr (T == VerticalKv) return b.kv;
        if constexpr (T == HorizontalExcessKhe) return unsphericity(b) - difference(b);
        if constexpr (T == VerticalExcessKve) return unsphericity(b) + difference(b);
        if constexpr (T == AccumulationKa) return b.kv * b.kh;
        if constexpr (T == RingKr) {
            const double m = unsphericity(b), e = difference(b);
            return m * m - e * e;
        }
    }
}

template <AdvancedCurvatureType T>
core::Raster<double> advanced_map(const core::Raster<double>& dem, const DerivativeDenominators& den) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    return window::window3_map<double>(dem, kNaN, kNaN, [&den](const window::Window3& w) { return measure<T>(evans_young(w, den)); });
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
