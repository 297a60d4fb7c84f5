// Rays from a centre cell across a raster: stopping at the raster's edge for whole-cell steps, rounding of
// fractional positions to cells, and the horizon walk (a capped ray along any direction) for single cells or
// a whole row of centres at once.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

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
    // v - whole is exact (whole and v share their binade, or whole is 0), so the tie test is exact too.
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

inline bool finite_step(double dr, double dc) { return std::isfinite(dr) && std::isfinite(dc); }

// The literal walk of one centre: deliver(z, d) for every step that delivers.
template <class Deliver>
void horizon_walk(const core::Raster<double>& dem, std::size_t i, std::size_t j, double dr, double dc,
                  std::uint64_t radius, double cell_size, Deliver&& deliver) {
    if (!finite_step(dr, dc)) return;
    const double fi = static_cast<double>(i), fj = static_cast<double>(j);
    for (std::uint64_t k = 1; k <= radius; ++k) {
        const double rp = ray_position(dr, k, i), cp = ray_position(dc, k, j);
        std::size_t r, c;
        if (!round_to_cell(rp, dem.rows(), r) || !round_to_cell(cp, dem.cols(), c)) return;
        const double z = dem.at(r, c);
        if (std::isnan(z)) return;
        const double d = cell_size * std::sqrt((rp - fi) * (rp - fi) + (cp - fj) * (cp - fj));
        if (!(d < core::kMachineEpsilon)) deliver(z, d);
        if (k == radius) return;  // radius may be the largest 64-bit value
    }
}

// The same walk for every centre of row i at once, step by step: at step k all walks read the same row of
// the raster, side by side, so the reads stay in cache and the row's position is computed once per step.
// `live` has one byte per column: non-zero for a centre whose walk is to run (the caller clears it for NaN
// centres); a walk that ends clears its byte. deliver(j, z, d) receives the steps of centre j in step order.
// Returns when every walk has ended.
template <class Deliver>
void horizon_walk_row(const core::Raster<double>& dem, std::size_t i, double dr, double dc, std::uint64_t radius,
                      double cell_size, std::uint8_t* live, Deliver&& deliver) {
    const std::size_t cols = dem.cols();
    std::size_t lo = 0, hi = cols;  // the walks still running lie in [lo, hi)
    if (!finite_step(dr, dc)) return;
    const double fi = static_cast<double>(i);
    for (std::uint64_t k = 1; k <= radius; ++k) {
        while (lo < hi && !live[lo]) ++lo;
        while (hi > lo && !live[hi - 1]) --hi;
        if (lo == hi) return;
        const double rp = ray_position(dr, k, i);
        std::size_t r;
        if (!round_to_cell(rp, dem.rows(), r)) return;  // every walk of the row leaves the raster here
        const double rr = (rp - fi) * (rp - fi);
        const double* zrow = dem.row(r);
        const double xc = dc * static_cast<double>(k);
        // The distance depends on the column offset cp - j alone, which changes only a few times along the
        // row (where cp crosses into another binade): remember the last one and its distance.
        double seen_offset = std::numeric_limits<double>::quiet_NaN(), d = 0.0;
        for (std::size_t j = lo; j < hi; ++j) {
            if (!live[j]) continue;
            const double fj = static_cast<double>(j);
            const double cp = xc + fj;
            std::size_t c;
            if (!round_to_cell(cp, cols, c)) {
                live[j] = 0;
                continue;
            }
            const double z = zrow[c];
            if (std::isnan(z)) {
                live[j] = 0;
                continue;
            }
            const double offset = cp - fj;
            if (!(offset == seen_offset)) {
                seen_offset = offset;
                d = cell_size * std::sqrt(rr + offset * offset);
            }
            if (!(d < core::kMachineEpsilon)) deliver(j, z, d);
        }
        if (k == radius) return;
    }
}

}  // namespace velmora::window
