// Convergence index. A neighbour's aspect (or its being skipped) depends on its own position alone, and an
// offset's direction on the offset alone, so both are computed once per call: the aspects into a grid, the
// directions into a table. The number of counted neighbours of a window comes from running counts over the
// aspect grid, so the window walk only adds angles, in window order, and a window without a skipped neighbour
// adds them without any test. The sums are the per-cell walk's, bit for bit.
#include "convergence_index.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "algorithms/window/simd.hpp"
#include "algorithms/window/full_window.hpp"
#include "algorithms/window/window3.hpp"
#include "aspect.hpp"
#include "core/angles.hpp"
#include "core/cancel.hpp"
#include "core/parallel.hpp"

namespace velmora::terrain {
namespace {

namespace simd = window::simd;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Offset directions are tabulated up to this many window cells (32 MiB); wider windows compute them as they go.
constexpr std::size_t kMaxDirectionTable = std::size_t{1} << 22;

// Adjacent cells walked together: M vectors of up to eight lanes.
constexpr std::size_t kVectors = 4;
constexpr std::int64_t kMaxBlock = static_cast<std::int64_t>(kVectors * simd::kLanes<simd::V8>);

// The window of one cell, limited to the interior of the raster: every offset outside it contributes nothing,
// so only the overlap is walked, in window order (rows, then columns, ascending).
struct Span {
    std::int64_t lo, hi;  // inclusive
};
inline Span interior_span(std::int64_t centre, std::int64_t radius, std::int64_t extent) {
    return {std::max<std::int64_t>(1, centre - radius), std::min<std::int64_t>(extent - 2, centre + radius)};
}

// The aspect grid: each row padded on both sides with kMaxBlock NaN columns, so that a block of cells near an
// edge can walk the offsets that any of its cells needs: a cell reading beyond its own window there reads NaN
// (the outer ring or the padding), which adds nothing.
struct AspectGrid {
    static constexpr std::int64_t kPad = kMaxBlock;
    core::Buffer<double> cells;
    std::int64_t stride;
    std::vector<std::int64_t> skipped_before;  // [r]: the interior cells without an aspect in the rows before r

    const double* row(std::int64_t r) const { return cells.data() + r * stride + kPad; }  // column 0
    double* row(std::int64_t r) { return cells.data() + r * stride + kPad; }
    // Whether some interior cell of the rows [lo, hi] has no aspect.
    bool skips(Span rows) const { return skipped_before[rows.hi + 1] != skipped_before[rows.lo]; }
};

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

AspectGrid aspect_grid(const core::Raster<double>& dem) {
    const auto rows = static_cast<std::int64_t>(dem.rows()), cols = static_cast<std::int64_t>(dem.cols());
    constexpr std::int64_t pad = AspectGrid::kPad;
    AspectGrid g{core::Buffer<double>(static_cast<std::size_t>(rows * (cols + 2 * pad))), cols + 2 * pad,
                 std::vector<std::int64_t>(static_cast<std::size_t>(rows + 1))};
    core::parallel_for(static_cast<std::size_t>(rows), [&](std::size_t r) {
        core::check_cancel();  // a row's trigonometry is slow enough that one thread's chunk of rows takes seconds
        double* cells = g.row(static_cast<std::int64_t>(r));
        std::fill_n(cells - pad, pad, kNaN);
        std::fill_n(cells + cols, pad, kNaN);
        if (r == 0 || r + 1 == dem.rows()) {
            std::fill_n(cells, cols, kNaN);
            return;
        }
        aspect_row(dem, r, cells);
        g.skipped_before[r + 1] = std::count_if(cells + 1, cells + cols - 1, [](double a) { return a != a; });
    });
    for (std::int64_t r = 0; r < rows; ++r) g.skipped_before[r + 1] += g.skipped_before[r];
    return g;
}

// Direction from the neighbour at offset (dr, dc) to the centre, in degrees clockwise from north.
inline double direction_to_centre(std::int64_t dr, std::int64_t dc) {
    double d = std::atan2(-static_cast<double>(dc), static_cast<double>(dr)) * core::kRadToDeg;
    if (d < 0.0) d += 360.0;
    return d;
}

// Directions of one window row computed on demand, for windows too wide to tabulate.
struct ComputedDirections {
    std::int64_t dr, radius_c;
    double operator[](std::int64_t k) const { return direction_to_centre(dr, k - radius_c); }
};

// The angle between a neighbour's aspect and the direction from it to the centre, folded into [0, 180]:
// d = |aspect - direction|, and 360 - d where that is smaller. 360 - d rounds below d exactly when d > 180
// (180 is a double and rounding keeps order), so this is "360 - d when d > 180" bit for bit, and a minimum is
// one instruction. The difference is taken as direction - aspect, whose magnitude is the same (negating a
// difference is exact), so that the aspect comes straight from memory. A skipped neighbour holds NaN; where
// windows may hold one (Checked), its NaN becomes +0.0, which leaves a sum that starts at +0.0 unchanged, as
// skipping it would.
template <bool Checked, class V>
VELMORA_LANE V folded_angle(V towards, V aspect) {
    const V d = simd::abs(towards - aspect);
    const V e = 360.0 - d;
    const V t = e < d ? e : d;
    if constexpr (Checked)
        return t > 0.0 ? t : V{};
    else
        return t;
}

// What stays the same along one row of the result.
template <class Directions>
struct RowWalk {
    const AspectGrid* grid;
    std::int64_t row;
    Span rs;  // the window rows inside the interior
    std::int64_t radius_c;
    const Directions* dirs;  // dirs(dr)[dc + radius_c]: the direction of offset (dr, dc)

    // The sums of angles of the M vectors of adjacent cells c, c + W, ... (one cell per lane) over the column
    // offsets [dlo, dhi], each lane adding its window's neighbours in window order; M independent sums keep the
    // additions from waiting on one another. One block of the widest windows is billions of additions, so the
    // walk reports its work row by row and is asked to stop within a millisecond's worth.
    template <class V, std::size_t M, bool Checked>
    VELMORA_LANE void sums(std::int64_t c, std::int64_t dlo, std::int64_t dhi, V (&sum)[M],
                           core::CancelMeter& meter) const {
        constexpr auto W = static_cast<std::int64_t>(simd::kLanes<V>);
        V acc[M] = {};  // local, so that the sums stay in registers while the aspects are read
        auto add = [&](std::ptrdiff_t dr, std::ptrdiff_t lo, std::ptrdiff_t hi) {
            const double* a = grid->row(row + dr) + c;
            const auto dir = (*dirs)(dr);
            for (std::ptrdiff_t dc = lo; dc <= hi; ++dc) {
                // x - (+0.0) is x for every x, -0 included, and compiles to one broadcast
                const V towards = dir[dc + radius_c] - V{};
                for (std::size_t j = 0; j < M; ++j)
                    acc[j] += folded_angle<Checked>(towards, simd::load<V>(a + dc + static_cast<std::int64_t>(j) * W));
            }
            if (hi >= lo) meter(static_cast<std::uint64_t>(hi - lo + 1) * (M * W));
        };
        window::full_window::walk_rows(add, rs.lo - row, rs.hi - row, dlo, dhi, false);
        for (std::size_t j = 0; j < M; ++j) sum[j] = acc[j];
    }
};

// One row of the result. counts is scratch of cols + 1 entries, filled by count() where the window rows skip
// some neighbour.
template <class Directions>
struct IndexRow {
    RowWalk<Directions> walk;
    const double* z;  // the DEM's row
    std::int64_t cols, rows;
    bool skips;  // whether some interior cell of the window rows has no aspect
    std::int64_t* counts;
    double* out;

    // counts[c]: the neighbours with an aspect in the window rows and the columns before c.
    void count() const {
        std::fill_n(counts, cols + 1, std::int64_t{0});
        for (std::int64_t r = walk.rs.lo; r <= walk.rs.hi; ++r) {
            const double* a = walk.grid->row(r);
            for (std::int64_t c = 0; c < cols; ++c) counts[c + 1] += a[c] == a[c] ? 1 : 0;
        }
        for (std::int64_t c = 0; c < cols; ++c) counts[c + 1] += counts[c];
    }

    // The counted neighbours of cell c, whose window spans the columns cs: the aspects in it, less its own.
    double counted(std::int64_t c, Span cs) const {
        const double own = walk.grid->row(walk.row)[c];
        const std::int64_t in_window =
            skips ? counts[cs.hi + 1] - counts[cs.lo] : (walk.rs.hi - walk.rs.lo + 1) * (cs.hi - cs.lo + 1);
        return static_cast<double>(in_window - (own == own ? 1 : 0));
    }

    // Cells [c, c + B) in M vectors of W lanes, the block's cells clipped to the row. Near an edge the block
    // walks every offset that one of its cells needs; a cell reads NaN at the others.
    template <class V, std::size_t M>
    VELMORA_LANE void block(std::int64_t c, bool full, core::CancelMeter& meter) const {
        constexpr auto W = static_cast<std::int64_t>(simd::kLanes<V>);
        constexpr auto B = static_cast<std::int64_t>(M) * W;
        const std::int64_t n_cells = std::min(B, cols - c);
        if (std::all_of(z + c, z + c + n_cells, [](double v) { return std::isnan(v); })) {
            std::fill_n(out + c, n_cells, kNaN);
            return;
        }
        const std::int64_t rc = walk.radius_c;
        double n[B];  // the counted neighbours of each cell: integers, exact as doubles
        V sum[M] = {};
        if (full) {
            for (std::int64_t k = 0; k < B; ++k) n[k] = counted(c + k, {c + k - rc, c + k + rc});
            // Every cell of the block sees its whole window row: with no skipped neighbour either, no lane
            // needs the test.
            const auto height = walk.rs.hi - walk.rs.lo + 1;
            const bool own = walk.row >= 1 && walk.row <= rows - 2;
            const auto complete = static_cast<double>(height * (2 * rc + 1) - (own ? 1 : 0));
            if (std::all_of(n, n + B, [complete](double v) { return v == complete; }))
                walk.template sums<V, M, false>(c, -rc, rc, sum, meter);
            else
                walk.template sums<V, M, true>(c, -rc, rc, sum, meter);
        } else {
            for (std::int64_t k = 0; k < n_cells; ++k) n[k] = counted(c + k, interior_span(c + k, rc, cols));
            const std::int64_t dlo = std::max(-rc, 1 - (c + B - 1)), dhi = std::min(rc, cols - 2 - c);
            walk.template sums<V, M, true>(c, dlo, dhi, sum, meter);
        }
        if (n_cells == B) {
            // The divisions on whole vectors; a lane without a counted neighbour or with a NaN centre is NaN.
            const V nan = simd::splat<V>(kNaN);
            for (std::size_t j = 0; j < M; ++j) {
                const std::int64_t at = static_cast<std::int64_t>(j) * W;
                const V count = simd::load<V>(n + at), centre = simd::load<V>(z + c + at);
                V v = ((sum[j] / count) / 90.0 - 1.0) * 100.0;
                v = count >= 1.0 ? v : nan;
                simd::store(out + c + at, centre == centre ? v : nan);
            }
            return;
        }
        double s[B];
        for (std::size_t j = 0; j < M; ++j) simd::store(s + static_cast<std::int64_t>(j) * W, sum[j]);
        for (std::int64_t k = 0; k < n_cells; ++k)
            out[c + k] = std::isnan(z[c + k]) || n[k] < 1.0 ? kNaN : ((s[k] / n[k]) / 90.0 - 1.0) * 100.0;
    }

    template <class V>
    static void run(const IndexRow* job) {
        constexpr std::int64_t B = static_cast<std::int64_t>(kVectors * simd::kLanes<V>);
        const std::int64_t cols = job->cols, rc = job->walk.radius_c;
        core::CancelMeter meter;
        for (std::int64_t c = 0; c < cols; c += B) {
            // Cells whose whole window row lies inside the interior share the offsets [-rc, rc].
            const bool full = c >= rc + 1 && c + B - 1 <= cols - 2 - rc;
            job->template block<V, kVectors>(c, full, meter);
        }
    }
};

template <class Directions>
core::Raster<double> index_rows(const core::Raster<double>& dem, const AspectGrid& grid, std::int64_t radius_r,
                                std::int64_t radius_c, const Directions& dirs) {
    const auto rows = static_cast<std::int64_t>(dem.rows()), cols = static_cast<std::int64_t>(dem.cols());
    core::Raster<double> out = core::Raster<double>::uninit_like(dem, dem.rows(), dem.cols());
    out.nodata = kNaN;
    core::parallel_chunks(dem.rows(), core::default_chunk(dem.rows()), [&](std::size_t b, std::size_t e) {
        std::vector<std::int64_t> counts(static_cast<std::size_t>(cols + 1));
        for (std::size_t r = b; r < e; ++r) {
            core::check_cancel();
            const auto row = static_cast<std::int64_t>(r);
            const Span rs = interior_span(row, radius_r, rows);
            const IndexRow<Directions> job{
                {&grid, row, rs, radius_c, &dirs}, dem.row(r), cols, rows, grid.skips(rs), counts.data(), out.row(r)};
            if (job.skips) job.count();
            simd::run<IndexRow<Directions>>(simd::best(), &job);
        }
    });
    return out;
}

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

    const AspectGrid grid = aspect_grid(dem);

    const auto width = static_cast<std::size_t>(2 * radius_c + 1);
    const auto height = static_cast<std::size_t>(2 * radius_r + 1);
    if (width > table_limit / height) {
        const auto computed = [radius_c](std::int64_t dr) { return ComputedDirections{dr, radius_c}; };
        return index_rows(dem, grid, radius_r, radius_c, computed);
    }
    std::vector<double> table(width * height);
    for (std::int64_t dr = -radius_r; dr <= radius_r; ++dr)
        for (std::int64_t dc = -radius_c; dc <= radius_c; ++dc)
            table[static_cast<std::size_t>(dr + radius_r) * width + static_cast<std::size_t>(dc + radius_c)] =
                direction_to_centre(dr, dc);
    const auto tabulated = [&](std::int64_t dr) {
        return table.data() + static_cast<std::size_t>(dr + radius_r) * width;
    };
    return index_rows(dem, grid, radius_r, radius_c, tabulated);
}

}  // namespace velmora::terrain
