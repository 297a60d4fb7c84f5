// Gaussian smoothing (two renormalised 1-D passes) and feature-preserving smoothing (normal filtering, then a
// height update towards the neighbours' planes).
#include "smoothing.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "algorithms/window/full_window.hpp"
#include "core/cancel.hpp"
#include "core/parallel.hpp"

namespace velmora::processing {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using window::full_window::load;
using window::full_window::Vec;
constexpr std::size_t kLanes = sizeof(Vec) / sizeof(double);
constexpr std::size_t kVecs = 4;
constexpr std::size_t kBlock = kVecs * kLanes;

inline double mean_or_nan(double centre, double sum, double total) {
    return std::isnan(centre) ? kNaN : (sum > 0.0 ? total / sum : kNaN);
}

// The weighted means of kBlock adjacent cells whose taps all land in the grid: tap k of the block starts at
// first + k * step, and each cell (one lane) adds its taps in kernel order. A NaN tap adds +0.0 to both sums,
// which leaves them exactly as skipping it would (they start at +0.0 and so never become -0.0). Without NaN
// taps (Masked false) every lane's weight sum is `full`, the weights added in the same order.
template <bool Masked>
inline void block_means(const double* first, std::ptrdiff_t step, const double* w, std::size_t taps, double full,
                        const double* centre, double* out) {
    Vec sum[kVecs] = {}, total[kVecs] = {};
    const Vec zero = {};
    for (std::size_t k = 0; k < taps; ++k) {
        const double* p = first + static_cast<std::ptrdiff_t>(k) * step;
        const Vec wk = Vec{} + w[k];
        for (std::size_t v = 0; v < kVecs; ++v) {
            const Vec x = load<Vec>(p + v * kLanes);
            if constexpr (Masked) {
                const auto ok = x == x;
                sum[v] += ok ? wk : zero;
                total[v] += ok ? wk * x : zero;
            } else {
                total[v] += wk * x;
            }
        }
    }
    for (std::size_t v = 0; v < kVecs; ++v)
        for (std::size_t l = 0; l < kLanes; ++l)
            out[v * kLanes + l] = mean_or_nan(centre[v * kLanes + l], Masked ? sum[v][l] : full, total[v][l]);
}

// The weight sum of a run of taps, added in kernel order from +0.0.
inline double weight_sum(const double* w, std::size_t taps) {
    double sum = 0.0;
    for (std::size_t k = 0; k < taps; ++k) sum += w[k];
    return sum;
}

inline bool any_nan(const double* p, std::size_t n) {
    bool found = false;
    for (std::size_t j = 0; j < n; ++j) found |= p[j] != p[j];
    return found;
}

// The same mean for one cell, over the `taps` taps that land in the grid, skipping NaN taps.
inline double cell_mean(const double* first, std::ptrdiff_t step, const double* w, std::size_t taps, double centre) {
    double sum = 0.0, total = 0.0;
    for (std::size_t k = 0; k < taps; ++k) {
        const double x = first[static_cast<std::ptrdiff_t>(k) * step];
        if (x != x) continue;
        sum += w[k];
        total += w[k] * x;
    }
    return mean_or_nan(centre, sum, total);
}

}  // namespace

core::Result<core::Raster<double>> gaussian_smoothing(const core::Raster<double>& src, std::uint64_t radius,
                                                      double sigma) {
    if (radius == 0) return core::fail(core::Error::algorithm("Radius must be > 0"));
    const std::size_t rows = src.rows(), cols = src.cols();
    if (rows == 0 || cols == 0) {
        auto empty = core::Raster<double>::uninit_like(src, rows, cols);
        empty.nodata = kNaN;
        return empty;
    }

    const double s = (sigma > 0.0 || std::isnan(sigma)) ? sigma : static_cast<double>(radius) / 2.0;
    // Only offsets below the longer side can land in the grid; the taps beyond never count, so the clamped
    // kernel gives the same sums without allocating by the radius.
    const std::size_t half = static_cast<std::size_t>(std::min<std::uint64_t>(radius, std::max(rows, cols) - 1));
    const std::size_t taps = 2 * half + 1;
    std::vector<double> weights(taps);
    for (std::size_t k = 0; k < taps; ++k) {
        const double d = static_cast<double>(static_cast<std::ptrdiff_t>(k) - static_cast<std::ptrdiff_t>(half));
        // The centre weight is exactly 1 even when 2 s^2 underflows to 0 (which would make it 0/0).
        weights[k] = (k == half && !std::isnan(s)) ? 1.0 : std::exp(-(d * d) / (2.0 * s * s));
    }
    const double* w = weights.data();

    // Along the rows: blocks of cells whose every tap lies inside the row, single cells near its ends. Rows
    // without NaN skip the validity tests; which rows of the result hold NaN is noted for the column pass.
    const double full = weight_sum(w, taps);
    std::vector<std::uint8_t> has_nan(rows);
    // A long row of a wide kernel can take seconds on its own: it is checked by the taps applied, the blocks
    // in stretches worth kCancelWork (nothing added per block), the single cells by a meter.
    const std::size_t stretch = std::max<std::size_t>(1, core::kCancelWork / (kBlock * taps));
    const auto across = core::map_rows<double>(src, kNaN, [&](std::size_t r, double* out) {
        const double* in = src.row(r);
        core::CancelMeter meter;
        auto single = [&](std::size_t c) {
            const std::size_t k0 = c >= half ? 0 : half - c;
            const std::size_t k1 = std::min(taps - 1, half + (cols - 1 - c));
            out[c] = cell_mean(in + (c + k0 - half), 1, w + k0, k1 - k0 + 1, in[c]);
            meter(k1 - k0 + 1);
        };
        const bool masked = any_nan(in, cols);
        std::size_t c = 0;
        for (; c < std::min(half, cols); ++c) single(c);
        // The blocks whose every tap lies inside the row.
        for (std::size_t blocks = cols >= c + half ? (cols - half - c) / kBlock : 0; blocks != 0;) {
            const std::size_t n = std::min(blocks, stretch);
            for (std::size_t i = 0; i < n; ++i, c += kBlock) {
                if (masked)
                    block_means<true>(in + (c - half), 1, w, taps, full, in + c, out + c);
                else
                    block_means<false>(in + (c - half), 1, w, taps, full, in + c, out + c);
            }
            blocks -= n;
            if (blocks != 0) core::check_cancel();
        }
        for (; c < cols; ++c) single(c);
        has_nan[r] = any_nan(out, cols);
    });
    std::vector<std::size_t> nan_rows_before(rows + 1, 0);
    for (std::size_t r = 0; r < rows; ++r) nan_rows_before[r + 1] = nan_rows_before[r] + has_nan[r];

    // Along the columns: every cell of a row has the same taps inside the grid.
    const auto stride = static_cast<std::ptrdiff_t>(cols);
    auto out = core::map_rows<double>(src, kNaN, [&](std::size_t r, double* dst) {
        const std::size_t k0 = r >= half ? 0 : half - r;
        const std::size_t k1 = std::min(taps - 1, half + (rows - 1 - r));
        const std::size_t top = r + k0 - half, n = k1 - k0 + 1;
        const double* first = across.row(top);
        const double* centre = across.row(r);
        const bool masked = nan_rows_before[top + n] != nan_rows_before[top];
        const double run = weight_sum(w + k0, n);
        std::size_t c = 0;
        for (; c + kBlock <= cols; c += kBlock) {
            if (masked)
                block_means<true>(first + c, stride, w + k0, n, run, centre + c, dst + c);
            else
                block_means<false>(first + c, stride, w + k0, n, run, centre + c, dst + c);
        }
        for (; c < cols; ++c) dst[c] = cell_mean(first + c, stride, w + k0, n, centre[c]);
    });
    return out;
}

Normal compute_normal(const double* z, std::size_t r, std::size_t c, std::size_t rows, std::size_t cols,
                      double cell_size) {
    if (r == 0 || c == 0 || r + 1 >= rows || c + 1 >= cols) return {0.0, 0.0, 1.0};
    const double gx = (z[r * cols + c + 1] - z[r * cols + c - 1]) / (2.0 * cell_size);
    const double gy = (z[(r + 1) * cols + c] - z[(r - 1) * cols + c]) / (2.0 * cell_size);
    const double len = std::sqrt(gx * gx + gy * gy + 1.0);
    return {-gx / len, -gy / len, 1.0 / len};
}

namespace {

// What one iteration of feature-preserving smoothing reads: the heights and their unsmoothed normals.
struct FpsPass {
    const double* z;
    const Normal* normals;
    std::size_t rows, cols;
    double cs, theta, two_theta2;
    std::ptrdiff_t half;                // window offsets that can take part
    const std::vector<double>* spatial;  // tabulated spatial weights of small windows, else empty
    double two_r2;

    double spatial_weight(std::ptrdiff_t dr, std::ptrdiff_t dc) const {
        if (!spatial->empty()) {
            const std::ptrdiff_t side = 2 * half + 1;
            return (*spatial)[static_cast<std::size_t>((dr + half) * side + dc + half)];
        }
        const double a = static_cast<double>(dr), b = static_cast<double>(dc);
        return std::exp(-(a * a + b * b) / two_r2);
    }

    // The angular weight of two normals, or -1 when the angle between them exceeds theta. The same value for
    // either order of the pair: each product commutes and the sum keeps its order. A NaN angle is not greater
    // than theta: it joins and spoils the sums, so the centre keeps its own normal whichever NaN it was.
    double angle_weight(const Normal& a, const Normal& b) const {
        double cosine = a.x * b.x + a.y * b.y + a.z * b.z;
        cosine = cosine < -1.0 ? -1.0 : (cosine > 1.0 ? 1.0 : cosine);
        const double angle = std::acos(cosine);
        if (angle > theta) return -1.0;
        return std::exp(-(angle * angle) / two_theta2);
    }

    bool interior(std::ptrdiff_t r, std::ptrdiff_t c) const {
        return r >= 1 && c >= 1 && r + 2 <= static_cast<std::ptrdiff_t>(rows) && c + 2 <= static_cast<std::ptrdiff_t>(cols);
    }

    // The new height of the interior cell (r, c) with a valid height: its normal smoothed over the window, then
    // the mean offset of its valid neighbours from the plane through it. pair(dr, dc, nc) gives the angular
    // weight of the window cell at that offset.
    template <class Pair>
    double height(std::size_t r, std::size_t c, Pair&& pair) const {
        const std::size_t at = r * cols + c;
        const double zc = z[at];
        const Normal nc = normals[at];
        const auto ri = static_cast<std::ptrdiff_t>(r), ci = static_cast<std::ptrdiff_t>(c);
        const auto nrows = static_cast<std::ptrdiff_t>(rows), ncols = static_cast<std::ptrdiff_t>(cols);
        const std::ptrdiff_t dr0 = std::max(-half, 1 - ri), dr1 = std::min(half, nrows - 2 - ri);
        const std::ptrdiff_t dc0 = std::max(-half, 1 - ci), dc1 = std::min(half, ncols - 2 - ci);
        double sx = 0.0, sy = 0.0, sz = 0.0, total = 0.0;
        for (std::ptrdiff_t dr = dr0; dr <= dr1; ++dr) {
            const std::size_t row = static_cast<std::size_t>(ri + dr) * cols;
            for (std::ptrdiff_t dc = dc0; dc <= dc1; ++dc) {
                const std::size_t j = row + static_cast<std::size_t>(ci + dc);
                if (std::isnan(z[j])) continue;
                const double g = pair(dr, dc, nc);
                if (g < 0.0) continue;
                const double s = spatial_weight(dr, dc) * g;
                const Normal& n = normals[j];
                sx += s * n.x;
                sy += s * n.y;
                sz += s * n.z;
                total += s;
            }
        }
        Normal n = nc;
        if (total > 0.0) {
            const double len = std::sqrt(sx * sx + sy * sy + sz * sz);
            if (len > core::kMachineEpsilon) n = {sx / len, sy / len, sz / len};
        }
        double offset = 0.0;
        std::uint32_t count = 0;
        for (std::ptrdiff_t dr = -1; dr <= 1; ++dr) {
            for (std::ptrdiff_t dc = -1; dc <= 1; ++dc) {
                if (dr == 0 && dc == 0) continue;
                const double h = z[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + dr * ncols + dc)];
                if (std::isnan(h)) continue;
                ++count;
                offset += n.z * (h - zc) + cs * (static_cast<double>(dc) * n.x + static_cast<double>(dr) * n.y);
            }
        }
        return count > 0 ? zc + offset / static_cast<double>(count) : zc;
    }
};

// Interior rows [b, e) of one iteration, each pair's angular weight evaluated once instead of once from each
// end. Column tiles keep the stored weights small: a ring of half + 1 rows holds, for every cell, the weights
// of its "forward" pairs (later in the window's order); a centre reads its backward pairs from the cells they
// start at. Rows and columns at the chunk's and tile's edges are evaluated by both neighbours.
void fps_rows_paired(const FpsPass& x, double* out, std::size_t b, std::size_t e) {
    constexpr std::size_t kTile = 256;
    const std::ptrdiff_t h = x.half;
    const auto forward = static_cast<std::size_t>(2 * h * (h + 1));
    const std::size_t width = kTile + 2 * static_cast<std::size_t>(h);
    const std::size_t slots = static_cast<std::size_t>(h) + 1;
    std::vector<double> ring(slots * width * forward);
    // The index of a forward offset: (0, 1 .. h), then rows 1 .. h with columns -h .. h.
    auto index = [h](std::ptrdiff_t dr, std::ptrdiff_t dc) {
        return static_cast<std::size_t>(dr == 0 ? dc - 1 : h + (dr - 1) * (2 * h + 1) + dc + h);
    };
    const std::size_t cols = x.cols;
    for (std::size_t c0 = 1; c0 + 1 < cols; c0 += kTile) {
        const std::size_t c1 = std::min(c0 + kTile, cols - 1);
        const std::size_t p0 = c0 > static_cast<std::size_t>(h) + 1 ? c0 - static_cast<std::size_t>(h) : 1;
        const std::size_t p1 = std::min(cols - 1, c1 + static_cast<std::size_t>(h));
        auto slot = [&](std::size_t r) { return ring.data() + (r % slots) * width * forward; };
        const std::size_t first = b > static_cast<std::size_t>(h) + 1 ? b - static_cast<std::size_t>(h) : 1;
        for (std::size_t r = first; r < e; ++r) {
            core::check_cancel();
            double* row = slot(r);
            for (std::size_t c = p0; c < p1; ++c) {
                double* g = row + (c - p0) * forward;
                const std::size_t at = r * cols + c;
                if (std::isnan(x.z[at])) {
                    std::fill(g, g + forward, -1.0);
                    continue;
                }
                const Normal& nc = x.normals[at];
                std::size_t f = 0;
                for (std::ptrdiff_t dr = 0; dr <= h; ++dr) {
                    for (std::ptrdiff_t dc = dr == 0 ? 1 : -h; dc <= h; ++dc, ++f) {
                        const std::ptrdiff_t rr = static_cast<std::ptrdiff_t>(r) + dr, cc = static_cast<std::ptrdiff_t>(c) + dc;
                        const std::size_t j = static_cast<std::size_t>(rr) * cols + static_cast<std::size_t>(cc);
                        g[f] = x.interior(rr, cc) && !std::isnan(x.z[j]) ? x.angle_weight(nc, x.normals[j]) : -1.0;
                    }
                }
            }
            if (r < b) continue;
            for (std::size_t c = c0; c < c1; ++c) {
                const std::size_t at = r * cols + c;
                if (std::isnan(x.z[at])) {
                    out[at] = x.z[at];
                    continue;
                }
                out[at] = x.height(r, c, [&](std::ptrdiff_t dr, std::ptrdiff_t dc, const Normal& nc) {
                    if (dr > 0 || (dr == 0 && dc > 0)) return row[(c - p0) * forward + index(dr, dc)];
                    if (dr == 0 && dc == 0) return x.angle_weight(nc, nc);
                    const std::size_t origin = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(c) + dc) - p0;
                    return slot(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(r) + dr))[origin * forward + index(-dr, -dc)];
                });
            }
        }
    }
}

// Interior rows [b, e) with every pair evaluated from the centre's side: for windows too wide to store.
void fps_rows_direct(const FpsPass& x, double* out, std::size_t b, std::size_t e) {
    const auto side = static_cast<std::uint64_t>(2 * x.half + 1);
    core::CancelMeter meter;
    for (std::size_t r = b; r < e; ++r) {
        core::check_cancel();
        for (std::size_t c = 1; c + 1 < x.cols; ++c) {
            meter(side * side);
            const std::size_t at = r * x.cols + c;
            if (std::isnan(x.z[at])) {
                out[at] = x.z[at];
                continue;
            }
            out[at] = x.height(r, c, [&](std::ptrdiff_t dr, std::ptrdiff_t dc, const Normal& nc) {
                const std::size_t j = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) +
                                                               dr * static_cast<std::ptrdiff_t>(x.cols) + dc);
                return x.angle_weight(nc, x.normals[j]);
            });
        }
    }
}

// Whether the n cells at a and b hold the same bits, compared a stretch at a time with a check between stretches:
// one comparison of 10^8 cells takes a thread a good part of a second.
bool same_cells(const double* a, const double* b, std::size_t n) {
    for (std::size_t i = 0; i < n; i += core::kCancelWork) {
        core::check_cancel();
        const std::size_t m = std::min(n - i, static_cast<std::size_t>(core::kCancelWork));
        if (std::memcmp(a + i, b + i, m * sizeof(double)) != 0) return false;
    }
    return true;
}

}  // namespace

core::Result<core::Raster<double>> feature_preserving_smoothing(const core::Raster<double>& dem,
                                                                const FeaturePreservingParams& params) {
    if (params.radius == 0) return core::fail(core::Error::algorithm("Radius must be > 0"));
    if (params.iterations == 0) return core::fail(core::Error::algorithm("Iterations must be > 0"));
    const std::size_t rows = dem.rows(), cols = dem.cols();
    auto cur = core::Raster<double>::uninit_like(dem, rows, cols);
    cur.nodata = kNaN;
    if (cur.size() != 0) core::parallel_copy(cur.data(), dem.data(), cur.size() * sizeof(double));
    if (rows < 3 || cols < 3) return cur;

    const double theta = params.threshold * 0.017453292519943295;
    const double rd = static_cast<double>(params.radius);
    // Window cells must be interior, so no offset beyond the interior's longer side can take part.
    const auto half = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(params.radius, std::max(rows, cols) - 3));
    FpsPass pass{nullptr, nullptr, rows, cols, dem.cell_size(), theta, 2.0 * theta * theta, half, nullptr, 2.0 * rd * rd};
    // The spatial weights of small windows are tabulated; wider ones are computed where used.
    constexpr std::ptrdiff_t kTabulated = 32;
    std::vector<double> table;
    pass.spatial = &table;
    if (half <= kTabulated) {
        std::vector<double> weights;
        for (std::ptrdiff_t dr = -half; dr <= half; ++dr)
            for (std::ptrdiff_t dc = -half; dc <= half; ++dc) weights.push_back(pass.spatial_weight(dr, dc));
        table = std::move(weights);
    }
    // Storing each pair's weight pays for small windows only (the stored pairs grow with the window's area).
    constexpr std::ptrdiff_t kPaired = 3;

    auto next = core::Raster<double>::uninit_like(dem, rows, cols);
    next.nodata = kNaN;
    core::parallel_copy(next.data(), cur.data(), cur.size() * sizeof(double));  // the outer ring stays as it is
    // The unsmoothed normals of one iteration, computed once each instead of once per window that holds them.
    core::Buffer<Normal> normals(rows * cols);
    pass.normals = normals.data();

    for (std::uint64_t it = 0; it < params.iterations; ++it) {
        core::check_cancel();
        const double* z = cur.data();
        pass.z = z;
        core::parallel_for(rows - 2, [&](std::size_t i) {
            core::check_cancel();
            const std::size_t r = i + 1;
            for (std::size_t c = 1; c + 1 < cols; ++c) normals[r * cols + c] = compute_normal(z, r, c, rows, cols, pass.cs);
        });
        double* out = next.data();
        core::parallel_chunks(rows - 2, core::default_chunk(rows - 2), [&](std::size_t b, std::size_t e) {
            if (half <= kPaired)
                fps_rows_paired(pass, out, b + 1, e + 1);
            else
                fps_rows_direct(pass, out, b + 1, e + 1);
        });
        // A pass is a function of the heights alone: once it returns them unchanged, so would every later one.
        if (same_cells(next.data(), cur.data(), cur.size())) break;
        std::swap(cur, next);
    }
    return cur;
}

}  // namespace velmora::processing
