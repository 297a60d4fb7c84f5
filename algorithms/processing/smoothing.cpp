// Gaussian smoothing (two renormalised 1-D passes) and feature-preserving smoothing (normal filtering, then a
// height update towards the neighbours' planes).
#include "smoothing.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/cancel.hpp"
#include "core/parallel.hpp"

namespace velmora::processing {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs fn(r, sum, total) for every row on the pool, with two scratch rows of `cols` doubles per chunk.
template <class Fn>
void rows_with_scratch(std::size_t rows, std::size_t cols, Fn&& fn) {
    core::parallel_chunks(rows, core::default_chunk(rows), [&](std::size_t b, std::size_t e) {
        std::vector<double> scratch(2 * cols);
        for (std::size_t r = b; r < e; ++r) fn(r, scratch.data(), scratch.data() + cols);
    });
}

// One kernel tap over a run of cells: cell j gains w * values[j] and w when values[j] is not NaN. Adding +0.0
// for a NaN leaves a sum exactly as skipping it would (the sums start at +0.0 and so never become -0.0), and
// keeps the loop free of branches; each cell still sees its taps in kernel order.
inline void accumulate(double* sum, double* total, const double* values, std::size_t n, double w) {
    for (std::size_t j = 0; j < n; ++j) {
        const double v = values[j];
        const bool ok = v == v;
        sum[j] += ok ? w : 0.0;
        total[j] += ok ? w * v : 0.0;
    }
}

inline void finish(double* out, const double* centre, const double* sum, const double* total, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j)
        out[j] = std::isnan(centre[j]) ? kNaN : (sum[j] > 0.0 ? total[j] / sum[j] : kNaN);
}

}  // namespace

core::Result<core::Raster<double>> gaussian_smoothing(const core::Raster<double>& src, std::uint64_t radius,
                                                      double sigma) {
    if (radius == 0) return core::fail(core::Error::algorithm("Radius must be > 0"));
    const std::size_t rows = src.rows(), cols = src.cols();
    auto out = core::Raster<double>::uninit_like(src, rows, cols);
    out.nodata = kNaN;
    if (rows == 0 || cols == 0) return out;

    const double s = (sigma > 0.0 || std::isnan(sigma)) ? sigma : static_cast<double>(radius) / 2.0;
    // Only offsets below the longer side can land in the grid; the taps beyond never count, so the clamped
    // kernel gives the same sums without allocating by the radius.
    const std::size_t half = static_cast<std::size_t>(std::min<std::uint64_t>(radius, std::max(rows, cols) - 1));
    const std::size_t taps = 2 * half + 1;
    std::vector<double> w(taps);
    for (std::size_t k = 0; k < taps; ++k) {
        const double d = static_cast<double>(static_cast<std::ptrdiff_t>(k) - static_cast<std::ptrdiff_t>(half));
        // The centre weight is exactly 1 even when 2 s^2 underflows to 0 (which would make it 0/0).
        w[k] = (k == half && !std::isnan(s)) ? 1.0 : std::exp(-(d * d) / (2.0 * s * s));
    }

    const auto h = static_cast<std::ptrdiff_t>(half);
    const auto ncols = static_cast<std::ptrdiff_t>(cols);
    const auto nrows = static_cast<std::ptrdiff_t>(rows);

    core::Raster<double> across = core::Raster<double>::uninit_like(src, rows, cols);
    rows_with_scratch(rows, cols, [&](std::size_t r, double* sum, double* total) {
        std::fill(sum, sum + cols, 0.0);
        std::fill(total, total + cols, 0.0);
        const double* in = src.row(r);
        for (std::ptrdiff_t k = 0; k <= 2 * h; ++k) {
            const std::ptrdiff_t off = k - h;
            const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, -off);
            const std::ptrdiff_t hi = std::min(ncols, ncols - off);
            if (lo >= hi) continue;
            accumulate(sum + lo, total + lo, in + lo + off, static_cast<std::size_t>(hi - lo), w[static_cast<std::size_t>(k)]);
        }
        finish(across.row(r), in, sum, total, cols);
    });

    rows_with_scratch(rows, cols, [&](std::size_t r, double* sum, double* total) {
        std::fill(sum, sum + cols, 0.0);
        std::fill(total, total + cols, 0.0);
        const auto ri = static_cast<std::ptrdiff_t>(r);
        const std::ptrdiff_t k0 = std::max<std::ptrdiff_t>(0, h - ri);
        const std::ptrdiff_t k1 = std::min(2 * h, h + nrows - 1 - ri);
        for (std::ptrdiff_t k = k0; k <= k1; ++k)
            accumulate(sum, total, across.row(static_cast<std::size_t>(ri + k - h)), cols, w[static_cast<std::size_t>(k)]);
        finish(out.row(r), across.row(r), sum, total, cols);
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
