// Ray-cast and XDraw viewsheds.
#include "viewshed.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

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

// The 8R ring targets at Chebyshev distance R go round the ring in four edges of 2R targets: top (west to
// east), east (north to south), bottom (east to west), west (south to north); neighbouring rays, which read
// mostly the same cells, run one after the other. On the top and bottom edges the ray's row offset is -R or
// +R, so its row step is exactly -1 or +1 and only the column is rounded (the "row-dominant" rays); on the
// east and west edges the reverse. Target t's offset along the edge's other axis, in [-R, R]:
std::int64_t ring_minor_offset(std::int64_t t, std::int64_t R) {
    const std::int64_t e = t / (2 * R), u = t % (2 * R);
    return e < 2 ? -R + u : R - u;  // top, east: ascending; bottom, west: descending
}

// Target t's step along its edge's rounded axis (offset / R). Every walk takes its step from here: rays that are
// to read the same cells must agree on it to the last bit.
double ring_minor_step(std::size_t t, std::int64_t R) {
    return static_cast<double>(ring_minor_offset(static_cast<std::int64_t>(t), R)) / static_cast<double>(R);
}

// What every ray of a viewshed reads and writes.
struct RayContext {
    const double* z;
    std::uint8_t* mask;
    std::size_t rows, cols, orow, ocol;
    double s, th, zo;
    std::uint64_t radius;
};

__extension__ typedef unsigned __int128 U128;

// Marks a cell in the mask that all rays share. Cells are only ever set to 1, so the union does not depend on
// which ray gets there first; reading before writing keeps the rays near the observer from fighting over the
// same cache lines.
void mark(std::uint8_t& cell) {
    std::atomic_ref<std::uint8_t> a(cell);
    if (a.load(std::memory_order_relaxed) == 0) a.store(1, std::memory_order_relaxed);
}

constexpr std::size_t kGroup = 64;

// Walks a group of neighbouring rays of one edge step by step: at step k they all stand on one row (on the
// top and bottom edges) or one column (east and west), a few cells apart, so a cache line fetched for one
// serves the others. `minor` holds each ray's step along the rounded axis (offset / R); `sign` is the
// direction of the exact axis. Every ray leaves the grid within max(rows, cols) steps, whatever R is.
template <bool RowDominant>
void walk_rays(const RayContext& x, int sign, const double* minor, std::size_t count) {
    double horizon[kGroup];
    std::size_t live[kGroup];  // the rays still walking, in ring order
    std::size_t hits[kGroup];
    for (std::size_t g = 0; g < count; ++g) {
        horizon[g] = -std::numeric_limits<double>::infinity();
        live[g] = g;
    }
    std::size_t n_live = count;
    const std::size_t exact_len = RowDominant ? x.rows : x.cols, round_len = RowDominant ? x.cols : x.rows;
    const std::size_t exact_origin = RowDominant ? x.orow : x.ocol, round_origin = RowDominant ? x.ocol : x.orow;
    for (std::uint64_t k = 1; k <= x.radius && n_live > 0; ++k) {
        // The exact axis: the same index for every ray of the group.
        if (sign < 0 ? k > exact_origin : k >= exact_len - exact_origin) break;
        const std::size_t e = sign < 0 ? exact_origin - k : exact_origin + k;
        const double de = static_cast<double>(static_cast<std::int64_t>(e) - static_cast<std::int64_t>(exact_origin));
        const double dee = de * de;
        std::size_t kept = 0, n_hits = 0;
        // Neighbouring rays often stand on the same cell at the same step (near the observer, and wherever
        // their offsets round alike): the cell's tangent is then the previous ray's, with no read, square root
        // or division. A NaN cell has no tangent; it is remembered as NaN and ends those rays too.
        std::size_t prev = std::numeric_limits<std::size_t>::max();
        double tangent = 0.0;
        bool nan = false, too_near = false;
        std::size_t cell = 0;
        for (std::size_t g = 0; g < n_live; ++g) {
            const std::size_t ray = live[g];
            std::size_t m;
            if (!window::round_to_cell(window::ray_position(minor[ray], k, round_origin), round_len, m)) continue;
            if (m != prev) {
                prev = m;
                cell = RowDominant ? e * x.cols + m : m * x.cols + e;
                const double zc = x.z[cell];
                nan = std::isnan(zc);
                const double dm =
                    static_cast<double>(static_cast<std::int64_t>(m) - static_cast<std::int64_t>(round_origin));
                // The distance in the documented order: row offset squared plus column offset squared.
                const double d = x.s * std::sqrt(RowDominant ? dee + dm * dm : dm * dm + dee);
                too_near = d < core::kMachineEpsilon;
                tangent = ((x.th + zc) - x.zo) / d;
            }
            if (nan) continue;  // the ray ends
            live[kept++] = ray;
            if (too_near) continue;
            // Whether a cell is seen varies from step to step without a pattern: no branch on it. The cells
            // seen at this step are listed and marked after it.
            const bool seen = tangent >= horizon[ray];
            horizon[ray] = seen ? tangent : horizon[ray];
            hits[n_hits] = cell;
            n_hits += seen ? 1 : 0;
        }
        n_live = kept;
        for (std::size_t h = 0; h < n_hits; ++h) mark(x.mask[hits[h]]);
    }
}

// The result of both viewsheds before any ray: nothing visible but the observer's own cell (no-data 0).
core::Raster<std::uint8_t> observer_mask(const core::Raster<double>& dem, const ViewshedParams& params) {
    auto out = core::filled_like(dem, dem.rows(), dem.cols(), std::uint8_t{0});
    out.nodata = std::uint8_t{0};
    out.at(params.observer_row, params.observer_col) = 1;
    return out;
}

// One edge of the ring and how its rays are walked. A ray takes at most `steps` steps before the grid ends on
// its exact axis, whatever R is; a ring far beyond the grid sends many rays through exactly the same cells.
// Along an edge each step's rounded position moves one way only as the target moves on, so the rays that read
// the same cells at every step form runs of neighbouring targets, and one ray of each run marks what the
// whole run marks. An edge with more rays than a ray of `steps` steps has runs (about steps^2) walks only the
// first ray of each run; its targets are split into pieces whose runs are found independently (a run that
// straddles two pieces is walked twice, which marks nothing new).
struct Edge {
    std::size_t first;     // ring index of the edge's first target
    int sign;              // the direction of the exact axis
    bool row_dominant;     // top and bottom
    std::uint64_t steps;   // the steps a ray takes before its exact axis leaves the grid (at most R)
    std::uint64_t pieces;  // 0: every ray walked; else the runs are found in this many pieces
    std::uint64_t span;    // the indices the edge takes in the parallel loop: its rays, or kGroup per piece
};

// Where a ray of step `minor` stands at step k along its rounded axis of n cells: the cell, or -1 or n once it
// is off that side. Moves one way only as minor does.
std::int64_t rounded_cell(double minor, std::uint64_t k, std::size_t origin, std::size_t n) {
    const double v = window::ray_position(minor, k, origin);
    std::size_t m;
    if (window::round_to_cell(v, n, m)) return static_cast<std::int64_t>(m);
    return v > 0.0 ? static_cast<std::int64_t>(n) : -1;
}

// Walks the first ray of each run of the edge's targets [b, e) (offsets from the edge's first target).
template <bool RowDominant>
void walk_runs(const RayContext& x, const Edge& edge, std::int64_t R, std::size_t b, std::size_t e) {
    const std::size_t round_len = RowDominant ? x.cols : x.rows, round_origin = RowDominant ? x.ocol : x.orow;
    const auto minor_of = [&](std::size_t u) { return ring_minor_step(edge.first + u, R); };
    const auto cell_at = [&](std::size_t u, std::uint64_t k) {
        return rounded_cell(minor_of(u), k, round_origin, round_len);
    };
    // The first target after u, up to e, that stands elsewhere than `at` at step k (e when none does).
    const auto next_change = [&](std::size_t u, std::uint64_t k, std::int64_t at) {
        std::size_t lo = u, hi = e;
        while (hi - lo > 1) {
            const std::size_t mid = lo + (hi - lo) / 2;
            (cell_at(mid, k) == at ? lo : hi) = mid;
        }
        return hi;
    };
    const auto K = static_cast<std::size_t>(edge.steps);
    std::vector<std::int64_t> at(K);
    std::vector<std::size_t> change(K);
    for (std::size_t k = 0; k < K; ++k) {
        at[k] = cell_at(b, k + 1);
        change[k] = next_change(b, k + 1, at[k]);
    }
    double minor[kGroup];
    std::size_t n = 0;
    for (std::size_t u = b; u < e;) {
        minor[n++] = minor_of(u);
        if (n == kGroup) {
            walk_rays<RowDominant>(x, edge.sign, minor, n);
            n = 0;
            core::check_cancel();
        }
        std::size_t next = e;
        for (std::size_t k = 0; k < K; ++k) next = std::min(next, change[k]);
        if (next < e)
            for (std::size_t k = 0; k < K; ++k)
                if (change[k] == next) {
                    at[k] = cell_at(next, k + 1);
                    change[k] = next_change(next, k + 1, at[k]);
                }
        u = next;
    }
    if (n > 0) walk_rays<RowDominant>(x, edge.sign, minor, n);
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

    auto out = observer_mask(dem, params);
    std::uint8_t* mask = out.data();

    const RayContext x{dem.data(), mask, rows, cols, orow, ocol, s, th, zo, radius};
    const std::uint64_t rays = 2 * radius;  // per edge
    // Top (rows up), east (columns right), bottom (rows down), west (columns left).
    const std::uint64_t room[4] = {orow, cols - 1 - ocol, rows - 1 - orow, ocol};
    Edge edges[4];
    std::uint64_t total = 0;
    for (std::size_t e = 0; e < 4; ++e) {
        Edge& g = edges[e];
        g.first = static_cast<std::size_t>(e * rays);
        g.sign = (e == 0 || e == 3) ? -1 : 1;
        g.row_dominant = e % 2 == 0;
        g.steps = std::min(radius, room[e]);
        // A ray of K steps changes cell at most 2k + 3 times at step k as the target moves along the edge, so
        // an edge has fewer than (K + 2)^2 runs; pieces of a few thousand runs each keep the pool busy.
        const std::uint64_t most_runs = (g.steps + 2) * (g.steps + 2);
        g.pieces = rays > most_runs ? std::clamp<std::uint64_t>(most_runs / 4096, 1, 1024) : 0;
        g.span = g.pieces != 0 ? g.pieces * kGroup : rays;
        total += g.span;
    }
    core::parallel_chunks(static_cast<std::size_t>(total), kGroup, [&](std::size_t begin, std::size_t end) {
        double minor[kGroup];
        // A chunk may straddle two edges: each part walks with its own axes.
        std::uint64_t offset = 0;
        for (const Edge& g : edges) {
            const std::uint64_t b = std::max<std::uint64_t>(begin, offset);
            const std::uint64_t e = std::min<std::uint64_t>(end, offset + g.span);
            if (b < e && g.pieces == 0) {
                for (std::uint64_t u = b; u < e; ++u)
                    minor[u - b] = ring_minor_step(static_cast<std::size_t>(g.first + (u - offset)), R);
                if (g.row_dominant)
                    walk_rays<true>(x, g.sign, minor, static_cast<std::size_t>(e - b));
                else
                    walk_rays<false>(x, g.sign, minor, static_cast<std::size_t>(e - b));
            } else if (b < e) {
                // Piece j is walked by the chunk that holds its first index, j * kGroup.
                for (std::uint64_t j = (b - offset + kGroup - 1) / kGroup; j * kGroup < e - offset; ++j) {
                    const auto pb = static_cast<std::size_t>(j * rays / g.pieces),
                               pe = static_cast<std::size_t>((j + 1) * rays / g.pieces);
                    if (g.row_dominant)
                        walk_runs<true>(x, g, R, pb, pe);
                    else
                        walk_runs<false>(x, g, R, pb, pe);
                }
            }
            offset += g.span;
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

    auto out = observer_mask(dem, params);
    std::uint8_t* mask = out.data();
    core::Buffer<double> horizon = core::filled_buffer(rows * cols, -std::numeric_limits<double>::infinity());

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
