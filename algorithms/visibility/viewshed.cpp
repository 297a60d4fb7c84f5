// Ray-cast and XDraw viewsheds.
#include "viewshed.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <string>

#include "algorithms/window/ray.hpp"
#include "core/cancel.hpp"
#include "core/parallel.hpp"

namespace velmora::visibility {

namespace {

// The checks that both viewsheds make first: the observer inside the grid, then a defined eye elevation.
core::Result<double> eye_elevation(const core::Raster<double>& dem, const ViewshedParams& p) {
    if (p.observer_row >= dem.rows() || p.observer_col >= dem.cols())
        return core::fail(core::Error::index_out_of_bounds(p.observer_row, p.observer_col, dem.rows(), dem.cols()));
    const double zo = dem.at(p.observer_row, p.observer_col) + p.observer_height;
    if (std::isnan(zo)) return core::fail(core::Error::algorithm("Observer is on NaN cell"));
    return zo;
}

std::uint64_t ring_radius(const core::Raster<double>& dem, const ViewshedParams& p) {
    return p.max_radius != 0 ? p.max_radius : std::max(dem.rows(), dem.cols());
}

// Ring target t of the 8R targets at Chebyshev distance R, as an offset from the observer. The targets go
// round the ring (top edge west to east, east edge north to south, bottom edge east to west, west edge south
// to north), so that neighbouring rays, which read mostly the same cells, run one after the other.
struct Offset {
    std::int64_t dr, dc;
};
Offset ring_target(std::int64_t t, std::int64_t R) {
    if (t < 2 * R) return {-R, -R + t};
    t -= 2 * R;
    if (t < 2 * R) return {-R + t, R};
    t -= 2 * R;
    if (t < 2 * R) return {R, R - t};
    t -= 2 * R;
    return {R - t, -R};
}

__extension__ typedef unsigned __int128 U128;

// Marks a cell in the mask that all rays share. Cells are only ever set to 1, so the union does not depend on
// which ray gets there first; reading before writing keeps the rays near the observer from fighting over the
// same cache lines.
void mark(std::uint8_t& cell) {
    std::atomic_ref<std::uint8_t> a(cell);
    if (a.load(std::memory_order_relaxed) == 0) a.store(1, std::memory_order_relaxed);
}

}  // namespace

core::Result<core::Raster<std::uint8_t>> viewshed(const core::Raster<double>& dem, const ViewshedParams& params) {
    const auto zo_or = eye_elevation(dem, params);
    if (!zo_or) return core::fail(zo_or.error());
    const double zo = *zo_or;
    const std::uint64_t radius = ring_radius(dem, params);
    if (radius > kMaxViewshedRadius)
        return core::fail(core::Error::invalid_parameter("max_radius", std::to_string(radius),
                                                         "the ring radius may be at most 2147483648 cells"));
    const auto R = static_cast<std::int64_t>(radius);
    const double s = dem.cell_size(), th = params.target_height;
    const std::size_t rows = dem.rows(), cols = dem.cols();
    const std::size_t orow = params.observer_row, ocol = params.observer_col;

    auto out = core::Raster<std::uint8_t>::with_same_meta(dem, rows, cols);
    out.nodata = std::uint8_t{0};
    std::uint8_t* mask = out.data();
    mask[orow * cols + ocol] = 1;

    // Rays are walked in groups of neighbours, step by step: at step k the rays of a group read cells a few
    // columns or rows apart, so a cache line fetched for one serves the others (a ray on its own touches one
    // line per step on its way across the rows).
    constexpr std::size_t kGroup = 64;
    const std::size_t rays = static_cast<std::size_t>(8 * R);
    const double* elevations = dem.data();
    core::parallel_chunks(rays, kGroup, [=](std::size_t begin, std::size_t end) {
        struct Ray {
            double fr, fc, horizon;
        };
        Ray group[kGroup];
        std::size_t live[kGroup];  // indices into group of the rays still walking
        std::size_t n_live = 0;
        std::size_t hits[kGroup];
        std::size_t n_hits = 0;
        const double n = static_cast<double>(R);
        for (std::size_t t = begin; t < end; ++t) {
            const Offset o = ring_target(static_cast<std::int64_t>(t), R);
            group[t - begin] = {static_cast<double>(o.dr) / n, static_cast<double>(o.dc) / n,
                                -std::numeric_limits<double>::infinity()};
            live[n_live++] = t - begin;
        }
        // The dominant axis moves one cell per step, so every ray leaves the grid within max(rows, cols) steps
        // whatever R is.
        for (std::uint64_t k = 1; k <= radius && n_live > 0; ++k) {
            std::size_t kept = 0;
            // Neighbouring rays often stand on the same cell at the same step (near the observer, and wherever
            // their offsets round alike): the cell's tangent is then the previous ray's, with no read, square
            // root or division. A NaN cell has no tangent; it is remembered as NaN and ends those rays too.
            std::size_t prev_cell = std::numeric_limits<std::size_t>::max();
            double prev_tangent = 0.0;
            bool prev_nan = false, prev_short = false;
            for (std::size_t g = 0; g < n_live; ++g) {
                Ray& ray = group[live[g]];
                std::size_t r, c;
                if (!window::round_to_cell(window::ray_position(ray.fr, k, orow), rows, r) ||
                    !window::round_to_cell(window::ray_position(ray.fc, k, ocol), cols, c))
                    continue;  // the ray ends
                const std::size_t cell = r * cols + c;
                if (cell != prev_cell) {
                    prev_cell = cell;
                    const double z = elevations[cell];
                    prev_nan = std::isnan(z);
                    const double a = static_cast<double>(static_cast<std::int64_t>(r) - static_cast<std::int64_t>(orow));
                    const double b = static_cast<double>(static_cast<std::int64_t>(c) - static_cast<std::int64_t>(ocol));
                    const double d = s * std::sqrt(a * a + b * b);
                    prev_short = d < core::kMachineEpsilon;
                    prev_tangent = ((th + z) - zo) / d;
                }
                if (prev_nan) continue;  // the ray ends
                live[kept++] = live[g];
                if (prev_short) continue;
                // Whether a cell is seen varies from step to step without a pattern: no branch on it. The cells
                // seen at this step are listed and marked after it.
                const bool seen = prev_tangent >= ray.horizon;
                ray.horizon = seen ? prev_tangent : ray.horizon;
                hits[n_hits] = cell;
                n_hits += seen ? 1 : 0;
            }
            n_live = kept;
            for (std::size_t h = 0; h < n_hits; ++h) mark(mask[hits[h]]);
            n_hits = 0;
        }
    });
    return out;
}

core::Result<core::Raster<std::uint8_t>> viewshed_xdraw(const core::Raster<double>& dem,
                                                        const ViewshedParams& params) {
    const auto zo_or = eye_elevation(dem, params);
    if (!zo_or) return core::fail(zo_or.error());
    const double zo = *zo_or;
    const std::uint64_t radius = ring_radius(dem, params);
    const double R = static_cast<double>(radius);
    const double s = dem.cell_size(), th = params.target_height;
    const std::size_t rows = dem.rows(), cols = dem.cols();
    const std::size_t orow = params.observer_row, ocol = params.observer_col;

    auto out = core::Raster<std::uint8_t>::with_same_meta(dem, rows, cols);
    out.nodata = std::uint8_t{0};
    std::uint8_t* mask = out.data();
    mask[orow * cols + ocol] = 1;
    core::Buffer<double> horizon(rows * cols, -std::numeric_limits<double>::infinity());

    // A cell's horizon is interpolated from two cells one step nearer the observer, at a smaller squared
    // distance and never farther along either axis. Any order that visits those two first gives the same
    // result as visiting by distance, so each quadrant is swept row by row away from the observer: no visit
    // list, no sort, and the reads stay next to the writes.
    const auto in_disc = [&](std::size_t a, std::size_t b) {
        const U128 q = static_cast<U128>(a) * a + static_cast<U128>(b) * b;  // exact for any raster
        return std::sqrt(static_cast<double>(q)) <= R;
    };
    const auto visit = [&](std::size_t v, std::size_t w, std::size_t a, std::size_t b, std::ptrdiff_t sr,
                           std::ptrdiff_t sc) {
        const double z = dem.at(v, w);
        if (std::isnan(z)) return;
        const double fa = static_cast<double>(a), fb = static_cast<double>(b);
        const double d = s * std::sqrt(fa * fa + fb * fb);
        if (d < core::kMachineEpsilon) return;
        const std::size_t cell = v * cols + w;
        const std::ptrdiff_t row_step = -sr * static_cast<std::ptrdiff_t>(cols);  // one row nearer
        const std::ptrdiff_t col_step = -sc;                                       // one column nearer
        double h;
        if (a < b) {
            const double t = fa / fb;
            const double hp = horizon[cell + col_step];
            h = t == 0.0 ? hp : (1.0 - t) * hp + t * horizon[cell + row_step + col_step];
        } else {
            const double t = fb / fa;
            if (t == 0.0)
                h = horizon[cell + row_step];
            else if (t == 1.0)
                h = horizon[cell + row_step + col_step];
            else
                h = (1.0 - t) * horizon[cell + row_step] + t * horizon[cell + row_step + col_step];
        }
        const double tangent = ((th + z) - zo) / d;
        if (tangent >= h) mask[cell] = 1;
        horizon[cell] = std::fmax(tangent, h);
    };
    for (const std::ptrdiff_t sr : {1, -1}) {
        for (const std::ptrdiff_t sc : {1, -1}) {
            // The observer's row belongs to the southern quadrants, its column to the eastern ones.
            const std::size_t a0 = sr > 0 ? 0 : 1, b0 = sc > 0 ? 0 : 1;
            const std::size_t a_end = sr > 0 ? rows - orow : orow + 1;
            const std::size_t b_end = sc > 0 ? cols - ocol : ocol + 1;
            for (std::size_t a = a0; a < a_end && in_disc(a, b0); ++a) {
                core::check_cancel();
                const std::size_t v = sr > 0 ? orow + a : orow - a;
                for (std::size_t b = b0; b < b_end && in_disc(a, b); ++b) {
                    if (a == 0 && b == 0) continue;
                    visit(v, sc > 0 ? ocol + b : ocol - b, a, b, sr, sc);
                }
            }
        }
    }
    return out;
}

}  // namespace velmora::visibility
