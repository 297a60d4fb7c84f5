// Rays from a centre cell across a raster: stopping at the raster's edge for whole-cell steps, rounding of
// fractional positions to cells, and the horizon walk (a capped ray along any direction) of a whole row of
// centres at once.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/raster.hpp"

namespace velmora::window {

// ---------------------------------------------------------------------------------------------------------
// Whole-cell steps (the eight compass directions).

// The steps a ray of whole-cell step (dr, dc), each -1, 0 or +1, can take from (r, c) before it leaves a
// rows x cols raster, capped at limit.
inline std::uint64_t steps_inside(int dr, int dc, std::size_t r, std::size_t c, std::size_t rows, std::size_t cols,
                                  std::uint64_t limit) {
    std::uint64_t k = limit;
    if (dr < 0) k = std::min<std::uint64_t>(k, r);
    if (dr > 0) k = std::min<std::uint64_t>(k, rows - 1 - r);
    if (dc < 0) k = std::min<std::uint64_t>(k, c);
    if (dc > 0) k = std::min<std::uint64_t>(k, cols - 1 - c);
    return k;
}

// ---------------------------------------------------------------------------------------------------------
// Fractional positions.

// The cell of fractional index v along an axis of n cells: v rounded to the nearest integer with halves going
// away from zero. False when that integer lies outside [0, n); NaN, infinities and huge values are refused
// before any conversion, so the conversion is always defined.
inline bool round_to_cell(double v, std::size_t n, std::size_t& out) {
    // Halves go away from zero: -0.5 rounds to -1 and n - 0.5 to n, both outside.
    if (!(v > -0.5 && v < static_cast<double>(n) - 0.5)) return false;
    const auto whole = static_cast<std::int64_t>(v);  // towards zero; v lies in (-0.5, n - 0.5)
    // v - whole is exact (whole <= v < 2 whole, or whole is 0), so the tie test is exact too.
    out = static_cast<std::size_t>(whole) + (v - static_cast<double>(whole) >= 0.5 ? 1u : 0u);
    return true;
}

// The fractional position of step k along the step vector (dr, dc) from centre index `centre`: the product is
// formed first, then the centre's index is added (the order fixes the last bits of the position).
inline double ray_position(double step, std::uint64_t k, std::size_t centre) {
    return step * static_cast<double>(k) + static_cast<double>(centre);
}

// ---------------------------------------------------------------------------------------------------------
// The horizon walk: from a centre cell (i, j) along a step vector (dr, dc), for k = 1 .. radius, the cell at
// the rounded fractional position; the walk ends at the raster's edge or at a NaN cell. The distance is the
// cell size times the length of the fractional offset (not of the whole-cell offset), so a unit step vector
// covers k cell lengths at step k in every direction. Steps whose distance is below machine epsilon deliver
// nothing. A non-finite step vector gives an empty walk.
//
// All centres of row i walk at once, step by step: at step k every walk reads the same raster row, side by
// side, and the row's position is found once. Along the row, cp = (dc * k) + j changes its column offset
// cp - j only where cp enters another binade (the sum rounds to the binade's spacing, on which every integer
// lies): between those points every centre reads the cell a fixed number of columns away at one distance, so
// the inner loop is a plain sweep over a run of centres (one square root per run, not per step).
//
// `centre` holds the elevations of row i's centres, NaN for a centre that does not walk; a walk that meets a
// NaN cell ends by setting its centre to NaN (the buffer is the caller's working copy). For each delivered step
// deliver(j, z, z0, d) is called with the centre's column and elevation, in step order per centre; deliver must
// ignore a NaN z0 or z (it is called for runs that contain ended walks and NaN cells, as the sweep does not
// branch per centre). Returns when every walk has ended.

inline bool finite_step(double dr, double dc) { return std::isfinite(dr) && std::isfinite(dc); }

namespace detail {

// One step for the centres j in [jb, je), which read column j + shift of the step's row at distance d.
template <class Deliver>
inline void horizon_run(std::size_t jb, std::size_t je, const double* zrow, std::ptrdiff_t shift, double* centre,
                        double d, Deliver& deliver) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const double* z = zrow + (static_cast<std::ptrdiff_t>(jb) + shift);  // the cell of centre jb
    const std::size_t n = je - jb;
    double* c0 = centre + jb;
    if (d < core::kMachineEpsilon) {  // a step too short to deliver still ends walks at NaN cells
        for (std::size_t u = 0; u < n; ++u) c0[u] = z[u] == z[u] ? c0[u] : nan;
        return;
    }
    for (std::size_t u = 0; u < n; ++u) {
        const double zj = z[u], z0 = c0[u];
        deliver(jb + u, zj, z0, d);
        c0[u] = zj == zj ? z0 : nan;
    }
}

}  // namespace detail

template <class Deliver>
void horizon_walk_row(const core::Raster<double>& dem, std::size_t i, double dr, double dc, std::uint64_t radius,
                      double cell_size, double* centre, Deliver&& deliver) {
    if (!finite_step(dr, dc)) return;
    const std::size_t cols = dem.cols();
    std::size_t lo = 0, hi = cols;  // the walks that may still run lie in [lo, hi)
    const double fi = static_cast<double>(i);
    for (std::uint64_t k = 1; k <= radius; ++k) {
        while (lo < hi && std::isnan(centre[lo])) ++lo;
        while (hi > lo && std::isnan(centre[hi - 1])) --hi;
        if (lo == hi) return;
        const double rp = ray_position(dr, k, i);
        std::size_t r;
        if (!round_to_cell(rp, dem.rows(), r)) return;  // every walk of the row leaves the raster here
        const double rr = (rp - fi) * (rp - fi);
        const double* zrow = dem.row(r);
        const double xc = dc * static_cast<double>(k);
        // Columns grow with j, so the walks whose column is off the raster now are off for good: they are a
        // prefix and a suffix of [lo, hi), dropped from it.
        std::size_t first_in = hi;
        for (std::size_t j = lo; j < hi;) {
            const double fj = static_cast<double>(j);
            const double cp = xc + fj;
            std::size_t c;
            if (!round_to_cell(cp, cols, c)) {
                if (cp > 0.0) {  // past the east edge, and so is every later centre
                    hi = j;
                    break;
                }
                ++j;
                continue;
            }
            first_in = std::min(first_in, j);
            const double offset = cp - fj;
            const double d = cell_size * std::sqrt(rr + offset * offset);
            // Within the run centre j' reads column j' + shift.
            const std::ptrdiff_t shift = static_cast<std::ptrdiff_t>(c) - static_cast<std::ptrdiff_t>(j);
            if (!(cp >= 1.0)) {  // below 1 the binades are narrower than a column: one centre at a time
                detail::horizon_run(j, j + 1, zrow, shift, centre, d, deliver);
                ++j;
                continue;
            }
            // The run ends where cp reaches the next power of two, or where the column leaves the raster.
            const double top = std::ldexp(1.0, std::ilogb(cp) + 1);
            const std::size_t limit = std::min(hi, j + (cols - c));
            const double guess = std::ceil(top - xc);
            std::size_t e = guess <= fj + 1.0 ? j + 1 : guess >= static_cast<double>(limit) ? limit
                                                                                              : static_cast<std::size_t>(guess);
            while (e > j + 1 && xc + static_cast<double>(e - 1) >= top) --e;
            while (e < limit && xc + static_cast<double>(e) < top) ++e;
            detail::horizon_run(j, e, zrow, shift, centre, d, deliver);
            j = e;
        }
        lo = std::max(lo, first_in);
        if (lo >= hi) return;
        if (k == radius) return;  // radius may be the largest 64-bit value
    }
}

}  // namespace velmora::window
