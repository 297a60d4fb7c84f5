// Inverse-distance weighting: every cell scans the whole point list; a candidate list is kept and ordered
// only when a point limit or the adaptive exponent needs the nearest points first.
#include "idw.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::interpolation {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMaxFinite = std::numeric_limits<double>::max();

struct Candidate {
    double d2;
    double value;
    std::size_t index;
};

// Nearest first; equal distances (NaN included, which sorts after +inf) keep the point order.
bool nearer(const Candidate& a, const Candidate& b) {
    const std::uint64_t ka = distance_key(a.d2), kb = distance_key(b.d2);
    return ka != kb ? ka < kb : a.index < b.index;
}

// The squared distance of one point from a cell centre, plain or stretched along the anisotropy axis.
struct Metric {
    bool stretched = false;
    double cos_a = 1.0, sin_a = 0.0, inv_ratio = 1.0;

    double operator()(double dx, double dy) const {
        if (!stretched) return dx * dx + dy * dy;
        const double u = dx * cos_a + dy * sin_a;
        const double v = inv_ratio * (dy * cos_a - dx * sin_a);
        return u * u + v * v;
    }
};

double weight(double d2, double p) { return 1.0 / std::pow(std::sqrt(d2), p); }

}  // namespace

double idw_reference_distance(const Points& points) {
    const std::size_t n = points.size();
    if (n == 1) return 1.0;
    const double* xs = points.x.data();
    const double* ys = points.y.data();
    // Each point's nearest distinct neighbour is independent of the others; only the final sum is ordered.
    std::vector<double> nearest(n);
    core::parallel_for(n, [&](std::size_t i) {
        double best = kMaxFinite;
        const double xi = xs[i], yi = ys[i];
        for (std::size_t j = 0; j < n; ++j) {
            const double dx = xi - xs[j], dy = yi - ys[j];
            if (!(std::fabs(dx) > 1e-15 || std::fabs(dy) > 1e-15)) continue;
            const double d2 = dx * dx + dy * dy;
            if (d2 < best) best = d2;
        }
        nearest[i] = best;
    });
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += std::sqrt(nearest[i]);
    return std::max(sum / static_cast<double>(n), 1e-10);
}

core::Result<core::Raster<double>> idw(const Points& points, const IdwParams& params) {
    if (points.empty()) return core::fail(core::Error::algorithm("No sample points provided"));
    if (!core::shape_fits(params.grid.rows, params.grid.cols))
        return core::fail(core::Error::other(core::kShapeOverflow));

    const std::size_t n = points.size();
    const double* xs = points.x.data();
    const double* ys = points.y.data();
    const double* vs = points.v.data();
    const core::GeoTransform& t = params.grid.transform;

    const bool has_radius = params.search_radius.has_value();
    const double radius2 = has_radius ? *params.search_radius * *params.search_radius : 0.0;
    const double eps2 = params.exact_epsilon * params.exact_epsilon;
    Metric metric;
    if (params.anisotropy && params.anisotropy->ratio > 0.0 && params.anisotropy->ratio < 1.0) {
        metric.stretched = true;
        metric.cos_a = std::cos(params.anisotropy->angle);
        metric.sin_a = std::sin(params.anisotropy->angle);
        metric.inv_ratio = 1.0 / params.anisotropy->ratio;
    }
    const bool adaptive = params.adaptive.has_value();
    double reference = 1.0;
    if (adaptive && params.grid.rows != 0 && params.grid.cols != 0)
        reference = params.adaptive->reference_distance ? *params.adaptive->reference_distance
                                                        : idw_reference_distance(points);
    // Without a point limit or an adaptive exponent every candidate counts in point order, so the sums can
    // run as the points are scanned and no list is needed.
    const bool ordered = adaptive || params.max_points.has_value();

    auto streaming_cell = [&](double cx, double cy) {
        double sw = 0.0, swv = 0.0;
        bool any = false;
        for (std::size_t j = 0; j < n; ++j) {
            const double d2 = metric(cx - xs[j], cy - ys[j]);
            if (d2 < eps2) return vs[j];
            if (has_radius && d2 > radius2) continue;
            any = true;
            const double w = weight(d2, params.power);
            sw += w;
            swv += w * vs[j];
        }
        if (!any) return kNaN;
        return sw > 0.0 ? swv / sw : kNaN;
    };

    auto ordered_cell = [&](double cx, double cy, std::vector<Candidate>& cand) {
        cand.clear();
        for (std::size_t j = 0; j < n; ++j) {
            const double d2 = metric(cx - xs[j], cy - ys[j]);
            if (d2 < eps2) return vs[j];
            if (has_radius && d2 > radius2) continue;
            cand.push_back({d2, vs[j], j});
        }
        if (cand.empty()) return kNaN;
        std::size_t keep = cand.size();
        if (params.max_points) keep = static_cast<std::size_t>(std::min<std::uint64_t>(keep, *params.max_points));
        if (cand.size() > 1 && (adaptive || keep < cand.size())) {
            if (keep == cand.size())
                std::sort(cand.begin(), cand.end(), nearer);
            else
                std::partial_sort(cand.begin(), cand.begin() + static_cast<std::ptrdiff_t>(keep), cand.end(), nearer);
        }
        if (keep == 0) return kNaN;
        double p = params.power;
        if (adaptive) {
            const AdaptivePower& a = *params.adaptive;
            const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(keep, a.density_neighbors));
            double sum = 0.0;
            for (std::size_t i = 0; i < m; ++i) sum += std::sqrt(cand[i].d2);
            const double mean = sum / static_cast<double>(m);
            p = params.power * std::pow(mean / reference, a.density_exponent);
            // Minimum first, then maximum: a defined result even for a record whose bounds cross or are NaN.
            if (p < a.min_power) p = a.min_power;
            if (p > a.max_power) p = a.max_power;
        }
        double sw = 0.0, swv = 0.0;
        for (std::size_t i = 0; i < keep; ++i) {
            const double w = weight(cand[i].d2, p);
            sw += w;
            swv += w * cand[i].value;
        }
        return sw > 0.0 ? swv / sw : kNaN;
    };

    return build_grid<std::vector<Candidate>>(
        params.grid,
        [&] {
            std::vector<Candidate> v;
            if (ordered) v.reserve(n);
            return v;
        },
        [&](std::size_t r, double* out, std::vector<Candidate>& cand) {
            for (std::size_t c = 0; c < params.grid.cols; ++c) {
                const double cx = centre_x(t, r, c), cy = centre_y(t, r, c);
                out[c] = ordered ? ordered_cell(cx, cy, cand) : streaming_cell(cx, cy);
            }
        });
}

}  // namespace velmora::interpolation
