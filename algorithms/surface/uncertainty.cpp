// DEM-error uncertainty on the Evans-Young derivatives: each error is sigma times the root of the sum of the
// squared partial derivatives of the measure with respect to the nine window elevations.
#include "uncertainty.hpp"

#include <cmath>
#include <limits>

#include "algorithms/terrain/curvature.hpp"
#include "algorithms/terrain/derivatives.hpp"
#include "core/parallel.hpp"

namespace velmora::surface {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Denominators = terrain::DerivativeDenominators;

// Below this squared gradient the window is flat: slope error has its own closed form, aspect none.
constexpr double kFlatSlope = 1e-30;
constexpr double kDiffStep = 1e-8;

// The integer coefficient of window cell z1..z9 in the Evans-Young numerators of p, q, r, s and t.
constexpr double kA[9] = {-1, 0, 1, -1, 0, 1, -1, 0, 1};
constexpr double kB[9] = {1, 1, 1, 0, 0, 0, -1, -1, -1};
constexpr double kC[9] = {1, -2, 1, 1, -2, 1, 1, -2, 1};
constexpr double kD[9] = {-1, 0, 1, 0, 0, 0, 1, 0, -1};
constexpr double kE[9] = {1, 1, 1, -2, -2, -2, 1, 1, 1};

// sqrt(variance * sum over the window cells of (dM/dzi)^2), from the partials of M with respect to p..t.
double propagate(const Denominators& den, double variance, double kp, double kq, double kr, double ks, double kt) {
    double sum = 0.0;
    for (int i = 0; i < 9; ++i) {
        const double d = kp * kA[i] / den.six_h + kq * kB[i] / den.six_h + kr * kC[i] / den.three_h2 +
                         ks * kD[i] / den.four_h2 + kt * kE[i] / den.three_h2;
        sum = sum + d * d;
    }
    return std::sqrt(variance * sum);
}

double slope_error(const terrain::Derivatives& d, double k, const Denominators& den, double variance,
                   double flat_error) {
    if (k < kFlatSlope) return flat_error;
    const double divisor = (1.0 + k) * std::sqrt(k) * den.six_h;
    double sum = 0.0;
    for (int i = 0; i < 9; ++i) {
        const double ds = (d.p * kA[i] + d.q * kB[i]) / divisor;
        sum = sum + ds * ds;
    }
    return std::sqrt(variance * sum);
}

double aspect_error(const terrain::Derivatives& d, double k, const Denominators& den, double variance) {
    if (k < kFlatSlope) return kNaN;
    const double divisor = k * den.six_h;
    double sum = 0.0;
    for (int i = 0; i < 9; ++i) {
        const double da = (d.p * kB[i] - d.q * kA[i]) / divisor;
        sum = sum + da * da;
    }
    return std::sqrt(variance * sum);
}

// Profile or plan curvature at a shifted gradient (p, q) with the window's own r, s, t.
double shifted_curvature(CurvatureKind kind, double p, double q, double r, double s, double t) {
    const terrain::Derivatives d{p, q, r, s, t};
    const double w = terrain::gradient2(d);
    if (w < kFlatSlope) return 0.0;
    return kind == CurvatureKind::Profile ? terrain::profile_curvature(d, w, 1.0 + w)
                                          : terrain::plan_curvature(d, w, 1.0 + w);
}

double curvature_error(CurvatureKind kind, const terrain::Derivatives& d, const Denominators& den, double variance) {
    const double p = d.p, q = d.q, r = d.r, s = d.s, t = d.t;
    if (kind == CurvatureKind::Mean) {
        const double u = 1.0 + p * p + q * q;
        const double e = (1.0 + q * q) * r - terrain::two_pqs(d) + (1.0 + p * p) * t;
        const double u15 = u * std::sqrt(u);
        const double u25 = u * u15;
        const double kr = -(1.0 + q * q) / (2.0 * u15);
        const double kt = -(1.0 + p * p) / (2.0 * u15);
        const double ks = p * q / u15;
        const double kp = 3.0 * p * e / (2.0 * u25) - (2.0 * p * t - 2.0 * q * s) / (2.0 * u15);
        const double kq = 3.0 * q * e / (2.0 * u25) - (2.0 * q * r - 2.0 * p * s) / (2.0 * u15);
        return propagate(den, variance, kp, kq, kr, ks, kt);
    }
    const double k = terrain::gradient2(d);
    if (k < terrain::kFlatGradient2) return 0.0;
    const double one_k = 1.0 + k;
    double kr, ks, kt;
    if (kind == CurvatureKind::Profile) {
        const double divisor = k * (one_k * std::sqrt(one_k));
        kr = -(p * p) / divisor;
        ks = -2.0 * p * q / divisor;
        kt = -(q * q) / divisor;
    } else {
        const double divisor = k * std::sqrt(one_k);
        kr = -(q * q) / divisor;
        ks = 2.0 * p * q / divisor;
        kt = -(p * p) / divisor;
    }
    // The divisor is the nominal 2e-8, not the difference of the shifted arguments.
    const double kp = (shifted_curvature(kind, p + kDiffStep, q, r, s, t) -
                       shifted_curvature(kind, p - kDiffStep, q, r, s, t)) /
                      2e-8;
    const double kq = (shifted_curvature(kind, p, q + kDiffStep, r, s, t) -
                       shifted_curvature(kind, p, q - kDiffStep, r, s, t)) /
                      2e-8;
    return propagate(den, variance, kp, kq, kr, ks, kt);
}

core::Raster<double> nan_raster_like(const core::Raster<double>& src) {
    core::Raster<double> r = core::Raster<double>::uninit_like(src, src.rows(), src.cols());
    r.nodata = kNaN;
    return r;
}

// Calls cell(r, c, derivatives) for every interior cell whose nine window values are all non-NaN and
// skip(r, c) for every other cell, rows in parallel.
template <class Cell, class Skip>
void for_each_window(const core::Raster<double>& dem, const Denominators& den, Cell&& cell, Skip&& skip) {
    const std::size_t rows = dem.rows(), cols = dem.cols();
    if (rows == 0 || cols == 0) return;
    core::parallel_for(rows, [&](std::size_t r) {
        core::check_cancel();  // a row's trigonometry is slow enough that one thread's chunk of rows takes seconds
        if (rows < 3 || cols < 3 || r == 0 || r + 1 == rows) {
            for (std::size_t c = 0; c < cols; ++c) skip(r, c);
            return;
        }
        const double* up = dem.row(r - 1);
        const double* mid = dem.row(r);
        const double* dn = dem.row(r + 1);
        skip(r, 0);
        for (std::size_t c = 1; c + 1 < cols; ++c) {
            const window::Window3 w = window::Window3::at(up, mid, dn, c);
            if (w.neighbour_nan() || std::isnan(w.z5))
                skip(r, c);
            else
                cell(r, c, terrain::evans_young(w, den));
        }
        skip(r, cols - 1);
    });
}

}  // namespace

double curvature_uncertainty_generic(CurvatureKind kind, double p, double q, double r, double s, double t, double h,
                                     double variance) {
    const auto den = Denominators::from_spacing(h);
    return curvature_error(kind, terrain::Derivatives{p, q, r, s, t}, den, variance);
}

core::Result<UncertaintyResult> uncertainty(const core::Raster<double>& dem, double dem_rmse) {
    if (dem_rmse <= 0.0) return core::fail(core::Error::algorithm("DEM RMSE must be > 0"));
    const double variance = dem_rmse * dem_rmse;
    const double h = dem.cell_size();
    const auto den = Denominators::from_spacing(h);
    const double flat_error = std::atan(std::sqrt(2.0 * variance / (9.0 * (h * h))));

    UncertaintyResult out{nan_raster_like(dem), nan_raster_like(dem), nan_raster_like(dem), nan_raster_like(dem),
                          nan_raster_like(dem)};
    for_each_window(
        dem, den,
        [&](std::size_t r, std::size_t c, const terrain::Derivatives& d) {
            const double k = d.p * d.p + d.q * d.q;
            out.slope_rmse.at(r, c) = slope_error(d, k, den, variance, flat_error);
            out.aspect_rmse.at(r, c) = aspect_error(d, k, den, variance);
            out.mean_curvature_rmse.at(r, c) = curvature_error(CurvatureKind::Mean, d, den, variance);
            out.profile_curvature_rmse.at(r, c) = curvature_error(CurvatureKind::Profile, d, den, variance);
            out.tangential_curvature_rmse.at(r, c) = curvature_error(CurvatureKind::Tangential, d, den, variance);
        },
        [&](std::size_t r, std::size_t c) {
            out.slope_rmse.at(r, c) = kNaN;
            out.aspect_rmse.at(r, c) = kNaN;
            out.mean_curvature_rmse.at(r, c) = kNaN;
            out.profile_curvature_rmse.at(r, c) = kNaN;
            out.tangential_curvature_rmse.at(r, c) = kNaN;
        });
    return out;
}

core::Result<core::Raster<double>> slope_uncertainty(const core::Raster<double>& dem, double dem_rmse) {
    if (dem_rmse <= 0.0) return core::fail(core::Error::algorithm("DEM RMSE must be > 0"));
    const double variance = dem_rmse * dem_rmse;
    const double h = dem.cell_size();
    const auto den = Denominators::from_spacing(h);
    const double flat_error = std::atan(std::sqrt(2.0 * variance / (9.0 * (h * h))));

    core::Raster<double> out = nan_raster_like(dem);
    for_each_window(
        dem, den,
        [&](std::size_t r, std::size_t c, const terrain::Derivatives& d) {
            out.at(r, c) = slope_error(d, d.p * d.p + d.q * d.q, den, variance, flat_error);
        },
        [&](std::size_t r, std::size_t c) { out.at(r, c) = kNaN; });
    return out;
}

}  // namespace velmora::surface
