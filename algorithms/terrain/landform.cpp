// Landform classification: two TPI rasters and a slope raster, standardised and classified cell by cell.
#include "landform.hpp"

#include <cmath>
#include <limits>

#include "core/parallel.hpp"
#include "slope.hpp"
#include "tpi.hpp"

namespace velmora::terrain {

namespace {

struct Standardisation {
    double mean = 0.0;
    double sd = 0.0;

    double operator()(double x) const { return sd > 1e-10 ? (x - mean) / sd : 0.0; }
};

// Mean and population standard deviation of the non-NaN cells, summed in row-major order on the calling
// thread so that the sums do not depend on the number of threads.
Standardisation standardisation(const core::Raster<double>& r) {
    std::uint64_t n = 0;
    double sum = 0.0, sum_sq = 0.0;
    for (const double x : r.buffer()) {
        if (std::isnan(x)) continue;
        ++n;
        sum += x;
        sum_sq += x * x;
    }
    if (n == 0) return {};
    const double count = static_cast<double>(n);
    const double mean = sum / count;
    const double variance = sum_sq / count - mean * mean;
    return {mean, variance > 0.0 ? std::sqrt(variance) : 0.0};
}

}  // namespace

double landform_class(double za, double zb, double slope, double t, double k) {
    if (za > t) return zb > t ? 1.0 : zb < -t ? 3.0 : 2.0;
    // A crest at the large scale only counts as an upper slope when the small scale is not a hollow: a small
    // hollow on a large crest is class 9 below.
    if (zb > t && za >= -t) return slope >= k ? 4.0 : 5.0;
    if (-t <= zb && zb <= t && za >= -t) return slope < k ? 6.0 : 7.0;
    if (za < -t) return zb > t ? 9.0 : zb < -t ? 11.0 : 10.0;
    return 8.0;
}

core::Result<core::Raster<double>> landform_classification(const core::Raster<double>& dem,
                                                           const LandformParams& params) {
    auto small = tpi(dem, params.small_radius);
    if (!small) return core::fail(small.error());
    auto large = tpi(dem, params.large_radius);
    if (!large) return core::fail(large.error());
    auto steepness = slope(dem, SlopeUnits::Degrees, 1.0);
    if (!steepness) return core::fail(steepness.error());

    const Standardisation za = standardisation(*small), zb = standardisation(*large);
    const double t = params.tpi_threshold, k = params.slope_threshold;
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const std::size_t cols = dem.cols();
    return core::map_rows<double>(dem, kNaN, [&](std::size_t r, double* out) {
        const double* a = small->row(r);
        const double* b = large->row(r);
        const double* s = steepness->row(r);
        for (std::size_t c = 0; c < cols; ++c) {
            if (std::isnan(a[c]) || std::isnan(b[c]) || std::isnan(s[c]))
                out[c] = kNaN;
            else
                out[c] = landform_class(za(a[c]), zb(b[c]), s[c], t, k);
        }
    });
}

}  // namespace velmora::terrain
