// Gaussian smoothing (two renormalised 1-D passes) and feature-preserving smoothing (normal filtering, then a
// height update towards the neighbours' planes).
#include "smoothing.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "algorithms/window/square_window.hpp"
#include "core/cancel.hpp"
#include "core/parallel.hpp"

namespace velmora::processing {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using window::square_window::load;
using window::square_window::Vec;
constexpr std::size_t kLanes = sizeof(Vec) / sizeof(double);
constexpr std::size_t kVecs = 4;
constexpr std::size_t kBlock = kVecs * kLanes;

inline double mean_or_nan(double centre, double sum, double total) {
    return std::isnan(centre) ? kNaN : (sum > 0.0 ? total / sum : kNaN);
}

// The weighted means of kBlock adjacent cells whose taps all land in the grid: tap k of the block starts at
// first + k * step, and each cell (one lane) adds its taps in kernel order. A NaN tap adds +0.0 to both sums,
// which leaves them exactly as skipping it would (they start at +0.0 and so never become -0.0).
inline void block_means(const double* first, std::ptrdiff_t step, const double* w, std::size_t taps,
                        const double* centre, double* out) {
    Vec sum[kVecs] = {}, total[kVecs] = {};
    const Vec zero = {};
    for (std::size_t k = 0; k < taps; ++k) {
        const double* p = first + static_cast<std::ptrdiff_t>(k) * step;
        const Vec wk = Vec{} + w[k];
        for (std::size_t v = 0; v < kVecs; ++v) {
            const Vec x = load<Vec>(p + v * kLanes);
            const auto ok = x == x;
            sum[v] += ok ? wk : zero;
            total[v] += ok ? wk * x : zero;
        }
    }
    for (std::size_t v = 0; v < kVecs; ++v)
        for (std::size_t l = 0; l < kLanes; ++l)
            out[v * kLanes + l] = mean_or_nan(centre[v * kLanes + l], sum[v][l], total[v][l]);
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

    // Along the rows: blocks of cells whose every tap lies inside the row, single cells near its ends.
    const auto across = core::map_rows<double>(src, kNaN, [&](std::size_t r, double* out) {
        const double* in = src.row(r);
        auto single = [&](std::size_t c) {
            const std::size_t k0 = c >= half ? 0 : half - c;
            const std::size_t k1 = std::min(taps - 1, half + (cols - 1 - c));
            out[c] = cell_mean(in + (c + k0 - half), 1, w + k0, k1 - k0 + 1, in[c]);
        };
        std::size_t c = 0;
        for (; c < std::min(half, cols); ++c) single(c);
        for (; c + kBlock + half <= cols; c += kBlock) block_means(in + (c - half), 1, w, taps, in + c, out + c);
        for (; c < cols; ++c) single(c);
    });

    // Along the columns: every cell of a row has the same taps inside the grid.
    const auto stride = static_cast<std::ptrdiff_t>(cols);
    auto out = core::map_rows<double>(src, kNaN, [&](std::size_t r, double* dst) {
        const std::size_t k0 = r >= half ? 0 : half - r;
        const std::size_t k1 = std::min(taps - 1, half + (rows - 1 - r));
        const double* first = across.row(r + k0 - half);
        const double* centre = across.row(r);
        std::size_t c = 0;
        for (; c + kBlock <= cols; c += kBlock) block_means(first + c, stride, w + k0, k1 - k0 + 1, centre + c, dst + c);
        for (; c < cols; ++c) dst[c] = cell_mean(first + c, stride, w + k0, k1 - k0 + 1, centre[c]);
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
    const double two_theta2 = 2.0 * theta * theta;
    const double cs = dem.cell_size();
    const double rd = static_cast<double>(params.radius);
    const double two_r2 = 2.0 * rd * rd;
    // Window cells must be interior, so no offset beyond the interior's longer side can take part.
    const auto half = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(params.radius, std::max(rows, cols) - 3));
    auto spatial_weight = [two_r2](std::ptrdiff_t dr, std::ptrdiff_t dc) {
        const double a = static_cast<double>(dr), b = static_cast<double>(dc);
        return std::exp(-(a * a + b * b) / two_r2);
    };
    // The spatial weights of small windows are tabulated; wider ones are computed where used.
    constexpr std::ptrdiff_t kTabulated = 32;
    const std::ptrdiff_t side = 2 * half + 1;
    std::vector<double> table;
    if (half <= kTabulated) {
        table.resize(static_cast<std::size_t>(side * side));
        for (std::ptrdiff_t dr = -half; dr <= half; ++dr)
            for (std::ptrdiff_t dc = -half; dc <= half; ++dc)
                table[static_cast<std::size_t>((dr + half) * side + dc + half)] = spatial_weight(dr, dc);
    }

    auto next = core::Raster<double>::uninit_like(dem, rows, cols);
    next.nodata = kNaN;
    core::parallel_copy(next.data(), cur.data(), cur.size() * sizeof(double));  // the outer ring stays as it is
    // The unsmoothed normals of one iteration, computed once each instead of once per window that holds them.
    core::Buffer<Normal> normals(rows * cols);
    const auto nrows = static_cast<std::ptrdiff_t>(rows), ncols = static_cast<std::ptrdiff_t>(cols);

    for (std::uint64_t it = 0; it < params.iterations; ++it) {
        core::check_cancel();
        const double* z = cur.data();
        core::parallel_for(rows - 2, [&](std::size_t i) {
            const std::size_t r = i + 1;
            for (std::size_t c = 1; c + 1 < cols; ++c) normals[r * cols + c] = compute_normal(z, r, c, rows, cols, cs);
        });
        double* out = next.data();
        core::parallel_for(rows - 2, [&](std::size_t i) {
            const std::size_t r = i + 1;
            const auto ri = static_cast<std::ptrdiff_t>(r);
            const std::ptrdiff_t dr0 = std::max(-half, 1 - ri), dr1 = std::min(half, nrows - 2 - ri);
            for (std::size_t c = 1; c + 1 < cols; ++c) {
                const std::size_t at = r * cols + c;
                const double zc = z[at];
                if (std::isnan(zc)) {
                    out[at] = zc;
                    continue;
                }
                const Normal nc = normals[at];
                const auto ci = static_cast<std::ptrdiff_t>(c);
                const std::ptrdiff_t dc0 = std::max(-half, 1 - ci), dc1 = std::min(half, ncols - 2 - ci);
                double sx = 0.0, sy = 0.0, sz = 0.0, total = 0.0;
                for (std::ptrdiff_t dr = dr0; dr <= dr1; ++dr) {
                    const std::size_t row = static_cast<std::size_t>(ri + dr) * cols;
                    for (std::ptrdiff_t dc = dc0; dc <= dc1; ++dc) {
                        const std::size_t j = row + static_cast<std::size_t>(ci + dc);
                        if (std::isnan(z[j])) continue;
                        const Normal n = normals[j];
                        double cosine = nc.x * n.x + nc.y * n.y + nc.z * n.z;
                        cosine = cosine < -1.0 ? -1.0 : (cosine > 1.0 ? 1.0 : cosine);
                        const double angle = std::acos(cosine);
                        if (angle > theta) continue;  // a NaN angle is not greater: it joins and spoils the sum
                        const double spatial = table.empty()
                                                   ? spatial_weight(dr, dc)
                                                   : table[static_cast<std::size_t>((dr + half) * side + dc + half)];
                        const double s = spatial * std::exp(-(angle * angle) / two_theta2);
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
                // The mean offset of the valid neighbours from the plane through the cell with normal n.
                double offset = 0.0;
                std::uint32_t count = 0;
                for (std::ptrdiff_t dr = -1; dr <= 1; ++dr) {
                    for (std::ptrdiff_t dc = -1; dc <= 1; ++dc) {
                        if (dr == 0 && dc == 0) continue;
                        const double hgt = z[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + dr * ncols + dc)];
                        if (std::isnan(hgt)) continue;
                        ++count;
                        offset += n.z * (hgt - zc) + cs * (static_cast<double>(dc) * n.x + static_cast<double>(dr) * n.y);
                    }
                }
                out[at] = count > 0 ? zc + offset / static_cast<double>(count) : zc;
            }
        });
        // A pass is a function of the heights alone: once it returns them unchanged, so would every later one.
        if (std::memcmp(next.data(), cur.data(), cur.size() * sizeof(double)) == 0) break;
        std::swap(cur, next);
    }
    return cur;
}

}  // namespace velmora::processing
