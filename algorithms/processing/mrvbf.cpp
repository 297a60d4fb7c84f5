// MRVBF and MRRTF: per step a Horn slope, a windowed percentile, the flatness transform and a 3x3 smoothing.
#include "mrvbf.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "algorithms/window/full_window.hpp"
#include "algorithms/window/window3.hpp"
#include "core/cancel.hpp"
#include "core/parallel.hpp"

namespace velmora::processing {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Valid (non-NaN) cells of every leading block: entry (r, c) counts rows [0, r) x columns [0, c), so the valid
// cells of any rectangle are four lookups. `below` holds (rows + 1) x (cols + 1) entries, every one written
// here; the rows are summed one after the other, with a stop seen between them.
void count_valid(const core::Raster<double>& z, core::Buffer<std::uint64_t>& below) {
    const std::size_t rows = z.rows(), cols = z.cols(), stride = cols + 1;
    std::fill_n(below.data(), stride, std::uint64_t{0});
    for (std::size_t r = 0; r < rows; ++r) {
        core::check_cancel();
        const double* row = z.row(r);
        const std::uint64_t* above = below.data() + r * stride;
        std::uint64_t* count = below.data() + (r + 1) * stride;
        count[0] = 0;
        std::uint64_t run = 0;
        for (std::size_t c = 0; c < cols; ++c) {
            run += !std::isnan(row[c]);
            count[c + 1] = above[c + 1] + run;
        }
    }
}

// The share of the valid cells of the clipped square window of half-width `radius` (centre included) that lie
// strictly below each cell; NaN where the cell is NaN. Each window is counted directly, with the valid counts
// taken from `below`. Where whole windows fit between the side columns, kBlock adjacent centres are counted
// side by side: one load of kBlock consecutive cells hands every centre its own window cell at that offset.
void percentiles(const core::Raster<double>& z, std::size_t radius, const core::Buffer<std::uint64_t>& below,
                 double* out) {
    using window::full_window::load;
    using window::full_window::Vec;
    using Counts = decltype(Vec{} < Vec{});
    constexpr std::size_t kVecs = 4, kLanes = sizeof(Vec) / sizeof(double), kBlock = kVecs * kLanes;
    const std::size_t rows = z.rows(), cols = z.cols(), stride = cols + 1;
    const std::size_t side = 2 * radius + 1;
    core::parallel_for(rows, [&](std::size_t r) {
        core::check_cancel();  // a row's windows grow with the step: a chunk of rows may take seconds
        const std::size_t r0 = r > radius ? r - radius : 0, r1 = std::min(rows - 1, r + radius);
        const std::uint64_t* top = below.data() + r0 * stride;
        const std::uint64_t* bottom = below.data() + (r1 + 1) * stride;
        const double* row = z.row(r);
        double* dst = out + r * cols;
        auto share = [&](std::size_t c, std::uint64_t lower) {
            const std::size_t c0 = c > radius ? c - radius : 0, c1 = std::min(cols - 1, c + radius);
            const std::uint64_t valid = bottom[c1 + 1] - bottom[c0] - top[c1 + 1] + top[c0];
            dst[c] = std::isnan(row[c]) ? kNaN : static_cast<double>(lower) / static_cast<double>(valid);
        };
        auto single = [&](std::size_t c) {
            const double zc = row[c];
            const std::size_t c0 = c > radius ? c - radius : 0, c1 = std::min(cols - 1, c + radius);
            std::uint64_t lower = 0;
            for (std::size_t i = r0; i <= r1; ++i) {
                const double* p = z.row(i);
                for (std::size_t j = c0; j <= c1; ++j) lower += p[j] < zc;  // NaN is never lower
            }
            share(c, lower);
        };
        std::size_t c = 0;
        for (; c < std::min(radius, cols); ++c) single(c);
        for (; c + kBlock + radius <= cols; c += kBlock) {
            Vec zc[kVecs];
            Counts lower[kVecs] = {};
            for (std::size_t v = 0; v < kVecs; ++v) zc[v] = load<Vec>(row + c + v * kLanes);
            for (std::size_t i = r0; i <= r1; ++i) {
                const double* p = z.row(i) + (c - radius);
                for (std::size_t j = 0; j < side; ++j)
                    for (std::size_t v = 0; v < kVecs; ++v) lower[v] -= load<Vec>(p + j + v * kLanes) < zc[v];
            }
            for (std::size_t v = 0; v < kVecs; ++v)
                for (std::size_t l = 0; l < kLanes; ++l) share(c + v * kLanes + l, static_cast<std::uint64_t>(lower[v][l]));
        }
        for (; c < cols; ++c) single(c);
    });
}

// Every interior cell becomes the mean of the non-NaN cells of its 3x3 block (kept when there is none); the
// outer ring is copied.
void smooth3(const core::Raster<double>& z, core::Raster<double>& out) {
    const std::size_t rows = z.rows(), cols = z.cols();
    core::parallel_for(rows, [&](std::size_t r) {
        const double* mid = z.row(r);
        double* dst = out.row(r);
        if (r == 0 || r + 1 == rows || cols < 3) {
            std::copy(mid, mid + cols, dst);
            return;
        }
        const double* up = z.row(r - 1);
        const double* dn = z.row(r + 1);
        dst[0] = mid[0];
        dst[cols - 1] = mid[cols - 1];
        for (std::size_t c = 1; c + 1 < cols; ++c) {
            const double block[9] = {up[c - 1], up[c], up[c + 1], mid[c - 1], mid[c], mid[c + 1], dn[c - 1], dn[c], dn[c + 1]};
            double sum = 0.0;
            std::uint32_t n = 0;
            for (double v : block) {
                if (std::isnan(v)) continue;
                sum += v;
                ++n;
            }
            dst[c] = n > 0 ? sum / static_cast<double>(n) : mid[c];
        }
    });
}

}  // namespace

core::Result<MrvbfResult> mrvbf(const core::Raster<double>& dem, const MrvbfParams& params) {
    if (params.steps == 0) return core::fail(core::Error::algorithm("Steps must be > 0"));
    const std::size_t rows = dem.rows(), cols = dem.cols(), n = dem.size();
    const double cs = dem.cell_size();
    const double e = params.shape_exponent;

    // Both measures start at zero and only ever grow.
    MrvbfResult result{core::filled_like(dem, rows, cols, 0.0), core::filled_like(dem, rows, cols, 0.0)};
    result.mrvbf.nodata = kNaN;
    result.mrrtf.nodata = kNaN;
    if (n == 0) return result;

    // Only NaN marks a missing cell here, so the work grids carry no no-data value.
    auto cur = core::Raster<double>::uninit_like(dem, rows, cols);
    core::parallel_copy(cur.data(), dem.data(), n * sizeof(double));
    auto next = core::Raster<double>::uninit_like(dem, rows, cols);
    core::Buffer<double> pct(n);
    core::Buffer<std::uint64_t> below((rows + 1) * (cols + 1));
    const double d8 = 8.0 * cs;
    double* valley = result.mrvbf.data();
    double* ridge = result.mrrtf.data();

    for (std::uint64_t v = 0; v < params.steps; ++v) {
        core::check_cancel();
        const double t = params.initial_threshold / std::pow(params.threshold_divisor, static_cast<double>(v));
        // Percent slope of the Horn gradient. Cells with a NaN centre get NaN, which changes nothing: their
        // percentile is NaN as well.
        const auto slope = window::window3_map<double>(cur, kNaN, kNaN, [d8](const window::Window3& w) {
            const double gx = w.gx() / d8;
            const double gy = w.gy() / d8;
            return 100.0 * std::sqrt(gx * gx + gy * gy);
        });
        const std::uint64_t scale = v < 60 ? std::uint64_t{3} << v : std::numeric_limits<std::uint64_t>::max();
        const std::size_t radius = static_cast<std::size_t>(std::min<std::uint64_t>(std::min(rows, cols) / 4, scale));
        count_valid(cur, below);
        percentiles(cur, radius, below, pct.data());

        // Flatness and the accumulation are cell by cell, so one pass serves both measures.
        const double step_base = static_cast<double>(v + 1) - 0.5;
        core::parallel_for(rows, [&](std::size_t r) {
            const double* s = slope.row(r);
            const double* p = pct.data() + r * cols;
            double* mv = valley + r * cols;
            double* mr = ridge + r * cols;
            for (std::size_t c = 0; c < cols; ++c) {
                if (std::isnan(s[c]) || std::isnan(p[c])) continue;
                const double f = 1.0 / (1.0 + std::pow(s[c] / t, e));
                const double vf = std::fmin(f, 1.0 - p[c]);
                const double rf = std::fmin(f, p[c]);
                if (vf > 0.5) mv[c] = std::max(mv[c], step_base + vf);
                if (rf > 0.5) mr[c] = std::max(mr[c], step_base + rf);
            }
        });

        if (v + 1 < params.steps) {
            smooth3(cur, next);
            std::swap(cur, next);
        }
    }
    return result;
}

}  // namespace velmora::processing
