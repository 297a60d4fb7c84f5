// Inverse-distance weighting: every cell scans the whole point list; a candidate list is kept and ordered
// only when a point limit or the adaptive exponent needs the nearest points first.
#include "idw.hpp"
#include "lanes.hpp"

#include <algorithm>
#include <cstring>
#include <bit>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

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

double pow_weight(double d2, double p) { return 1.0 / std::pow(std::sqrt(d2), p); }

// 2.0 that the compiler cannot see: pow(x, 2.0) with a constant exponent is folded into x * x, which is not
// always what the library's pow returns for an exponent that arrives at run time.
volatile double g_two = 2.0;
double two() { return g_two; }

// pow_weight(d2, 2.0) with the library call only where it could matter. s * s is the square correctly
// rounded; the C library's pow is within 0.54 units in the last place of the exact square, so where the exact
// square lies within 0.44 units of s * s (not at a power of two, where the double below is nearer) pow
// returns s * s too. The product's exact error comes from splitting s into halves (Dekker), which needs a
// square far from overflow and underflow; everything else, about one square in eight, goes to pow.
struct SquareWeight {
    double weight;  // 1 / (s * s)
    bool sure;      // and that is what pow gives
};

// Branch-free, so that blocks of it run in vector lanes.
inline SquareWeight square_weight_fast(double d2) {
    const double s = std::sqrt(d2);
    const double sq = s * s;
    const auto bits = std::bit_cast<std::uint64_t>(sq);
    const std::uint64_t exponent = bits >> 52;  // the sign is clear: sq is never negative
    const double c = 134217729.0 * s;           // 2^27 + 1
    const double hi = c - (c - s);
    const double lo = s - hi;
    const double err = ((hi * hi - sq) + 2.0 * hi * lo) + lo * lo;
    const double ulp = std::bit_cast<double>((exponent - 52) << 52);
    const bool in_range = (exponent - 100) <= 1800;  // wraps below 100
    const bool sure = in_range & ((bits & 0xFFFFFFFFFFFFFu) != 0) & (std::fabs(err) < 0.44 * ulp);
    return {1.0 / sq, sure};
}

// Two lanes of square_weight_fast: the weights, and a mask of the lanes where they are sure.
VecD vsqrt(VecD v) {
#if defined(__SSE2__)
    return reinterpret_cast<VecD>(_mm_sqrt_pd(reinterpret_cast<__m128d>(v)));
#elif defined(__aarch64__)
    return reinterpret_cast<VecD>(vsqrtq_f64(reinterpret_cast<float64x2_t>(v)));
#else
    return VecD{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

VecI square_weights(VecD d2, VecD& weight) {
    const VecD s = vsqrt(d2);
    const VecD sq = s * s;
    const VecU bits = reinterpret_cast<VecU>(sq);
    const VecU exponent = bits >> 52;
    const VecD c = 134217729.0 * s;
    const VecD hi = c - (c - s);
    const VecD lo = s - hi;
    const VecD err = ((hi * hi - sq) + 2.0 * hi * lo) + lo * lo;
    const VecD ulp = reinterpret_cast<VecD>((exponent - 52) << 52);
    const VecD abs_err = reinterpret_cast<VecD>(reinterpret_cast<VecU>(err) & 0x7FFFFFFFFFFFFFFFu);
    weight = 1.0 / sq;
    const VecU in_range = reinterpret_cast<VecU>((exponent - 100) <= 1800);
    const VecU mantissa = reinterpret_cast<VecU>((bits & 0xFFFFFFFFFFFFFu) != 0);
    const VecU small = reinterpret_cast<VecU>(abs_err < 0.44 * ulp);
    return reinterpret_cast<VecI>(in_range & mantissa & small);
}

double weight_square(double d2) {
    const SquareWeight w = square_weight_fast(d2);
    return w.sure ? w.weight : pow_weight(d2, two());
}

}  // namespace

double idw_weight(double d2, double p) { return p == 2.0 ? weight_square(d2) : pow_weight(d2, p); }

double idw_reference_distance(const Points& points) {
    const std::size_t n = points.size();
    if (n == 1) return 1.0;
    const double* xs = points.x.data();
    const double* ys = points.y.data();
    // Each point's nearest distinct neighbour is independent of the others; only the final sum is ordered.
    std::vector<double> nearest(n);
    core::parallel_for(n, [&](std::size_t i) {
        core::check_cancel();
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

    const bool square = params.power == 2.0;  // the usual exponent, decided once per call
    auto streaming_cell = [&](double cx, double cy) {
        double sw = 0.0, swv = 0.0;
        bool any = false;
        for (std::size_t j = 0; j < n; ++j) {
            const double d2 = metric(cx - xs[j], cy - ys[j]);
            if (d2 < eps2) return vs[j];
            if (has_radius && d2 > radius2) continue;
            any = true;
            const double w = square ? weight_square(d2) : pow_weight(d2, params.power);
            sw += w;
            swv += w * vs[j];
        }
        if (!any) return kNaN;
        return sw > 0.0 ? swv / sw : kNaN;
    };

    // The common case (plain distances, exponent 2) in blocks of points: distances, the exact-hit test and
    // the weights go through vector lanes; the sums stay one point at a time in list order.
    const bool blocked = square && !metric.stretched;
    auto blocked_cell = [&](double cx, double cy) {
        constexpr std::size_t kVecs = 4, kBlock = kVecs * kWidth;
        double sw = 0.0, swv = 0.0;
        bool any = false;
        std::size_t j = 0;
        for (; j + kBlock <= n; j += kBlock) {
            // (point - centre) squared is (centre - point) squared to the bit.
            VecD d2[kVecs];
            squared_distances(xs, ys, j, cx, cy, d2);
            VecI hit = {}, far = {};
            for (std::size_t q = 0; q < kVecs; ++q) {
                hit |= d2[q] < eps2;
                far |= d2[q] > radius2;
            }
            double dl[kBlock];
            std::memcpy(dl, d2, sizeof dl);
            if ((hit[0] | hit[1]) != 0)
                for (std::size_t l = 0; l < kBlock; ++l)
                    if (dl[l] < eps2) return vs[j + l];
            VecD w[kVecs];
            VecI sure[kVecs], unsure = {};
            for (std::size_t q = 0; q < kVecs; ++q) {
                sure[q] = square_weights(d2[q], w[q]);
                unsure |= ~sure[q];
            }
            double wl[kBlock];
            std::memcpy(wl, w, sizeof wl);
            if ((unsure[0] | unsure[1]) != 0) {
                std::int64_t sure_lane[kBlock];
                std::memcpy(sure_lane, sure, sizeof sure_lane);
                for (std::size_t l = 0; l < kBlock; ++l)
                    if (sure_lane[l] == 0) wl[l] = pow_weight(dl[l], two());
            }
            const bool any_far = has_radius && (far[0] | far[1]) != 0;
            for (std::size_t l = 0; l < kBlock; ++l) {
                if (any_far && dl[l] > radius2) continue;
                any = true;
                sw += wl[l];
                swv += wl[l] * vs[j + l];
            }
        }
        for (; j < n; ++j) {
            const double d2 = metric(cx - xs[j], cy - ys[j]);
            if (d2 < eps2) return vs[j];
            if (has_radius && d2 > radius2) continue;
            any = true;
            const double w = weight_square(d2);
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
            const double w = idw_weight(cand[i].d2, p);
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
            for_each_cell(params.grid.cols, n, [&](std::size_t c) {
                const double cx = centre_x(t, r, c), cy = centre_y(t, r, c);
                out[c] = ordered ? ordered_cell(cx, cy, cand) : blocked ? blocked_cell(cx, cy) : streaming_cell(cx, cy);
            });
        });
}

}  // namespace velmora::interpolation
