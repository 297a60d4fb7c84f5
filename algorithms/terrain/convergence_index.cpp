// Convergence index. Each neighbour's aspect is computed once into a grid instead of once per window that holds
// it, and the direction of each window offset once per call: both are the same values in the same order of
// summation, at a fraction of the cost for any radius above 0.
#include "convergence_index.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "algorithms/window/square_window.hpp"
#include "algorithms/window/window3.hpp"
#include "aspect.hpp"
#include "core/angles.hpp"
#include "core/cancel.hpp"
#include "core/parallel.hpp"

namespace velmora::terrain {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Offset directions are tabulated up to this many window cells (32 MiB); wider windows compute them as they go.
constexpr std::size_t kMaxDirectionTable = std::size_t{1} << 22;

// Aspect in degrees clockwise from north, pointing down the slope, from the Horn sums scaled by 1/8; NaN for a
// neighbour that takes no part: a NaN around it, a flat window or an undefined direction. The neighbour's own
// elevation is not read.
void aspect_row(const core::Raster<double>& dem, std::size_t r, double* out) {
    const std::size_t cols = dem.cols();
    out[0] = kNaN;
    out[cols - 1] = kNaN;
    window::window3_row(dem, r, [out](std::size_t c, const window::Window3& w) {
        if (w.neighbour_nan()) {
            out[c] = kNaN;
            return;
        }
        const double gx = 0.125 * w.gx();
        const double gy = 0.125 * w.gy();
        if (std::fabs(gx) < core::kMachineEpsilon && std::fabs(gy) < core::kMachineEpsilon) {
            out[c] = kNaN;
            return;
        }
        double a = aspect_signed_radians(gx, gy) * core::kRadToDeg;
        if (a < 0.0) a += 360.0;
        out[c] = a;
    });
}

// Direction from the neighbour at offset (dr, dc) to the centre, in degrees clockwise from north.
inline double direction_to_centre(std::int64_t dr, std::int64_t dc) {
    double d = std::atan2(-static_cast<double>(dc), static_cast<double>(dr)) * core::kRadToDeg;
    if (d < 0.0) d += 360.0;
    return d;
}

// The window of one cell, limited to the interior of the raster: every offset outside it contributes nothing,
// so only the overlap is walked, in window order (rows, then columns, ascending).
struct Span {
    std::int64_t lo, hi;  // inclusive
};
inline Span interior_span(std::int64_t centre, std::int64_t radius, std::int64_t extent) {
    return {std::max<std::int64_t>(1, centre - radius), std::min<std::int64_t>(extent - 2, centre + radius)};
}

// The index of B consecutive cells c .. c + B - 1 whose windows cover the same column offsets [dlo, dhi] and
// the same rows rs: the cells keep their own sums, each in window order, while sharing the walk; B
// independent sums also keep the additions from waiting on one another. dir_row(dr) yields the directions of
// window row dr, indexed by dc + radius_c.
template <int B, class DirRow>
inline void window_block(const double* aspect, std::int64_t cols, std::int64_t row, Span rs, std::int64_t c,
                         std::int64_t dlo, std::int64_t dhi, std::int64_t radius_c, DirRow& dir_row, double* out) {
    double sum[B] = {};
    double n[B] = {};
    // A skipped neighbour adds +0.0, which leaves a sum unchanged (it starts at +0.0 and only grows), so the
    // loop needs no branch.
    auto add = [&](std::int64_t dr, std::int64_t lo, std::int64_t hi) {
        const double* a = aspect + (row + dr) * cols + c;
        const auto dir = dir_row(dr);
        for (std::int64_t dc = lo; dc <= hi; ++dc) {
            const double towards = dir[dc + radius_c];
            for (int k = 0; k < B; ++k) {
                const double an = a[dc + k];
                const bool counted = !std::isnan(an);
                double d = std::fabs(an - towards);
                if (d > 180.0) d = 360.0 - d;
                sum[k] += counted ? d : 0.0;
                n[k] += counted ? 1.0 : 0.0;
            }
        }
    };
    // the centre itself is no neighbour
    window::square_window::walk_rows(add, rs.lo - row, rs.hi - row, dlo, dhi, false);
    for (int k = 0; k < B; ++k) out[k] = n[k] >= 1.0 ? ((sum[k] / n[k]) / 90.0 - 1.0) * 100.0 : kNaN;
}

// The same sums for M vectors of adjacent cells whose window rows all lie inside the interior, one cell per lane,
// each lane adding its neighbours in the same order as window_block<1> does for its cell alone.
template <class V, std::size_t M, class DirRow>
VELMORA_LANE void window_lanes(const double* aspect, std::int64_t cols, std::int64_t row, Span rs, std::int64_t c,
                               std::int64_t radius_c, DirRow& dir_row, double* out) {
    namespace simd = window::simd;
    constexpr auto W = static_cast<std::int64_t>(simd::kLanes<V>);
    V sum[M] = {};
    V n[M] = {};
    auto add = [&](std::int64_t dr, std::int64_t lo, std::int64_t hi) {
        const double* a = aspect + (row + dr) * cols + c;
        const auto dir = dir_row(dr);
        for (std::int64_t dc = lo; dc <= hi; ++dc) {
            const V towards = simd::splat<V>(dir[dc + radius_c]);
            for (std::size_t j = 0; j < M; ++j) {
                const V an = simd::load<V>(a + dc + static_cast<std::int64_t>(j) * W);
                V d = simd::abs(an - towards);
                d = simd::select(d > 180.0, 360.0 - d, d);
                sum[j] += simd::select(an == an, d, V{});
                n[j] += simd::select(an == an, simd::splat<V>(1.0), V{});
            }
        }
    };
    window::square_window::walk_rows(add, rs.lo - row, rs.hi - row, -radius_c, radius_c, false);
    for (std::size_t j = 0; j < M; ++j)
        simd::store(out + static_cast<std::int64_t>(j) * W,
                    simd::select(n[j] >= 1.0, ((sum[j] / n[j]) / 90.0 - 1.0) * 100.0, simd::splat<V>(kNaN)));
}

// Cells [c, end) of one row whose window rows all lie inside the interior, in blocks of vectors; stops before
// the last block that would not fit and leaves its start in c.
template <class DirRow>
struct InteriorRun {
    const double* aspect;
    const double* z;
    std::int64_t cols, row;
    Span rs;
    std::int64_t radius_c, end, check_every;
    DirRow* dir_row;
    double* out;
    std::int64_t c;

    template <class V>
    static void run(InteriorRun* job) {
        constexpr std::size_t M = 4;
        constexpr auto block = static_cast<std::int64_t>(M * window::simd::kLanes<V>);
        std::int64_t c = job->c, next_check = c + job->check_every;
        for (; c + block <= job->end; c += block) {
            if (c >= next_check) {
                core::check_cancel();
                next_check = c + job->check_every;
            }
            if (!std::all_of(job->z + c, job->z + c + block, [](double v) { return std::isnan(v); }))
                window_lanes<V, M>(job->aspect, job->cols, job->row, job->rs, c, job->radius_c, *job->dir_row,
                                   job->out + c);
        }
        job->c = c;
    }
};

template <class DirRow>
void index_row(const core::Raster<double>& dem, const core::Buffer<double>& aspect, std::int64_t radius_r,
               std::int64_t radius_c, std::size_t r, double* out, DirRow&& dir_row) {
    constexpr int kBlock = 4;
    const auto rows = static_cast<std::int64_t>(dem.rows()), cols = static_cast<std::int64_t>(dem.cols());
    const auto row = static_cast<std::int64_t>(r);
    const Span rs = interior_span(row, radius_r, rows);
    const double* z = dem.row(r);
    // Cells whose whole window row lies inside the interior share the offsets [-radius_c, radius_c].
    const std::int64_t full_lo = radius_c + 1, full_hi = cols - 2 - radius_c;
    // A row of wide windows can take seconds on its own: it is asked to stop every so many columns.
    const auto window_work =
        static_cast<std::uint64_t>(rs.hi - rs.lo + 1) * static_cast<std::uint64_t>(2 * radius_c + 1);
    const auto check_every =
        static_cast<std::int64_t>(std::max<std::uint64_t>(kBlock, core::kCancelWork / window_work));
    std::int64_t next_check = check_every;
    for (std::int64_t c = 0; c < cols;) {
        if (c == full_lo) {
            // The cells that share the whole window row go in vectors, as far as whole blocks reach.
            InteriorRun<std::remove_reference_t<DirRow>> job{aspect.data(), z, cols, row, rs, radius_c, full_hi + 1,
                                                             check_every, &dir_row, out, c};
            window::simd::run_upto_four<decltype(job)>(&job);
            c = job.c;
            next_check = c + check_every;
        }
        if (c >= next_check) {
            core::check_cancel();
            next_check = c + check_every;
        }
        if (c >= full_lo && c + kBlock - 1 <= full_hi) {
            if (!std::all_of(z + c, z + c + kBlock, [](double v) { return std::isnan(v); }))
                window_block<kBlock>(aspect.data(), cols, row, rs, c, -radius_c, radius_c, radius_c, dir_row,
                                     out + c);
            c += kBlock;
        } else {
            if (!std::isnan(z[c])) {
                const Span cs = interior_span(c, radius_c, cols);
                window_block<1>(aspect.data(), cols, row, rs, c, cs.lo - c, cs.hi - c, radius_c, dir_row, out + c);
            }
            c += 1;
        }
    }
    // Only the centre's own elevation is asked of a cell: a NaN centre stays NaN whatever its window holds.
    for (std::int64_t c = 0; c < cols; ++c)
        if (std::isnan(z[c])) out[c] = kNaN;
}

// Directions of one window row computed on demand, for windows too wide to tabulate.
struct ComputedDirections {
    std::int64_t dr, radius_c;
    double operator[](std::int64_t k) const { return direction_to_centre(dr, k - radius_c); }
};

}  // namespace

core::Result<core::Raster<double>> convergence_index(const core::Raster<double>& dem, std::uint64_t radius) {
    return detail::convergence_index(dem, radius, kMaxDirectionTable);
}

core::Result<core::Raster<double>> detail::convergence_index(const core::Raster<double>& dem, std::uint64_t radius,
                                                             std::size_t table_limit) {
    if (radius == 0) return core::fail(core::Error::algorithm("Radius must be > 0"));
    const std::size_t rows = dem.rows(), cols = dem.cols();
    if (rows < 3 || cols < 3)  // no interior neighbour anywhere
        return core::map_rows<double>(dem, kNaN, [cols](std::size_t, double* out) { std::fill_n(out, cols, kNaN); });

    // No cell reaches an interior neighbour further than rows - 2 (cols - 2) away, so the clamp changes nothing
    // and keeps every later product and offset small. The radius stays unsigned until it is clamped.
    const auto radius_r = static_cast<std::int64_t>(std::min<std::uint64_t>(radius, rows - 2));
    const auto radius_c = static_cast<std::int64_t>(std::min<std::uint64_t>(radius, cols - 2));

    core::Buffer<double> aspect;
    aspect.resize(rows * cols);
    std::fill_n(aspect.data(), cols, kNaN);
    std::fill_n(aspect.data() + (rows - 1) * cols, cols, kNaN);
    core::parallel_for(rows - 2, [&](std::size_t i) { aspect_row(dem, i + 1, aspect.data() + (i + 1) * cols); });

    const auto width = static_cast<std::size_t>(2 * radius_c + 1);
    const auto height = static_cast<std::size_t>(2 * radius_r + 1);
    if (width > table_limit / height) {
        return core::map_rows<double>(dem, kNaN, [&](std::size_t r, double* out) {
            index_row(dem, aspect, radius_r, radius_c, r, out,
                      [radius_c](std::int64_t dr) { return ComputedDirections{dr, radius_c}; });
        });
    }
    std::vector<double> table(width * height);
    for (std::int64_t dr = -radius_r; dr <= radius_r; ++dr)
        for (std::int64_t dc = -radius_c; dc <= radius_c; ++dc)
            table[static_cast<std::size_t>(dr + radius_r) * width + static_cast<std::size_t>(dc + radius_c)] =
                direction_to_centre(dr, dc);
    return core::map_rows<double>(dem, kNaN, [&](std::size_t r, double* out) {
        index_row(dem, aspect, radius_r, radius_c, r, out, [&](std::int64_t dr) {
            return table.data() + static_cast<std::size_t>(dr + radius_r) * width;
        });
    });
}

}  // namespace velmora::terrain
