// TPI, TRI and DEV: each cell against the square window of radius R around it, centre left out; and the
// square-window walk they share with the vector ruggedness measure.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/parallel.hpp"
#include "core/raster.hpp"

namespace velmora::terrain {

// Centre minus the mean of the valid window cells; NaN where the window leaves the raster, the centre is
// invalid or no window cell is valid.
core::Result<core::Raster<double>> tpi(const core::Raster<double>& dem, std::uint64_t radius);
// Root of the mean squared difference between the valid window cells and the centre.
core::Result<core::Raster<double>> tri(const core::Raster<double>& dem, std::uint64_t radius);
// TPI over the population standard deviation of the valid window cells (0 on a window without spread);
// needs two valid window cells.
core::Result<core::Raster<double>> dev(const core::Raster<double>& dem, std::uint64_t radius);

namespace square_window {

// Adjacent cells are summed side by side in small vectors: each lane keeps its own accumulators and sees
// its window cells in the same order as if its cell were alone, so the results are those of a per-cell walk,
// bit for bit. Vec holds two lanes (one SSE2 or NEON register); Lane holds one, for the columns left over.
using Vec = double __attribute__((vector_size(16)));
using Lane = double __attribute__((vector_size(8)));

template <class V>
inline constexpr std::size_t kWidth = sizeof(V) / sizeof(double);

template <class V>
inline V load(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// True when an axis of n cells holds a window of radius `radius` inside a border of `margin` cells, i.e.
// n >= 2 * (radius + margin) + 1, decided without overflow for every radius a caller can pass.
inline bool fits(std::uint64_t n, std::uint64_t radius, std::uint64_t margin) {
    if (n <= 2 * margin) return false;
    return radius <= (n - 1 - 2 * margin) / 2;
}

// Hands acc.add(offset) every window cell of a centre, rows north to south outer and columns west to east
// inner; offset is relative to the centre in a grid of `stride` columns. The order fixes each cell's sums.
template <class Acc>
inline void walk(Acc& acc, std::ptrdiff_t stride, std::ptrdiff_t radius, bool with_centre) {
    for (std::ptrdiff_t dr = -radius; dr <= radius; ++dr) {
        const std::ptrdiff_t row_offset = dr * stride;
        if (dr == 0 && !with_centre) {
            for (std::ptrdiff_t dc = -radius; dc < 0; ++dc) acc.add(row_offset + dc);
            for (std::ptrdiff_t dc = 1; dc <= radius; ++dc) acc.add(row_offset + dc);
            continue;
        }
        for (std::ptrdiff_t dc = -radius; dc <= radius; ++dc) acc.add(row_offset + dc);
    }
}

// Row flags: whether any window of row r can meet a cell that ctx.valid() refuses. Windows over clean rows
// skip the validity tests and count their cells once, which gives the same sums and counts.
template <class Ctx>
std::vector<std::uint64_t> invalid_rows_before(const Ctx& ctx, std::size_t rows, std::size_t c0, std::size_t c1) {
    std::vector<std::uint64_t> before(rows + 1, 0);
    core::parallel_for(rows, [&](std::size_t r) {
        const double* row = ctx.cells + r * ctx.cols;
        bool invalid = false;
        for (std::size_t c = c0; c < c1; ++c) invalid |= !ctx.valid(row[c]);
        before[r + 1] = invalid;
    });
    for (std::size_t r = 0; r < rows; ++r) before[r + 1] += before[r];
    return before;
}

// A raster of `src`'s shape, transform and CRS (no-data NaN) whose cells are NaN except those at least
// radius + margin cells from every edge, which get Acc's value for their window. Acc<V, N, Checked>(ctx, r, c)
// collects the windows of the N * kWidth<V> cells from column c of row r; add(offset) takes one window cell,
// testing its validity when Checked; finish(out, cells) writes the values, `cells` being the window's size,
// which is the count of every window when nothing is tested. Ctx exposes `cells`, `cols` and valid(x).
// A radius too large for the raster gives all NaN without touching a window.
template <template <class, std::size_t, bool> class Acc, std::size_t N, class Ctx>
core::Raster<double> map(const core::Raster<double>& src, std::uint64_t radius, std::uint64_t margin, bool with_centre,
                         const Ctx& ctx) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const std::size_t rows = src.rows(), cols = src.cols();
    const bool any = fits(rows, radius, margin) && fits(cols, radius, margin);
    // Only used when `any`, and then radius + margin < rows / 2 and < cols / 2: no overflow below.
    const std::size_t lo = any ? radius + margin : 0;
    const auto stride = static_cast<std::ptrdiff_t>(cols);
    const std::size_t reach = any ? radius : 0;
    const auto r_window = static_cast<std::ptrdiff_t>(reach);
    const double side = static_cast<double>(2 * reach + 1);
    const double window_cells = side * side - (with_centre ? 0.0 : 1.0);
    const std::vector<std::uint64_t> invalid_before =
        any ? invalid_rows_before(ctx, rows, margin, cols - margin) : std::vector<std::uint64_t>();
    constexpr std::size_t kBlock = N * kWidth<Vec>;
    return core::map_rows<double>(src, kNaN, [&](std::size_t r, double* out) {
        if (!any || r < lo || r >= rows - lo) {
            for (std::size_t c = 0; c < cols; ++c) out[c] = kNaN;
            return;
        }
        const std::size_t end = cols - lo;
        for (std::size_t c = 0; c < lo; ++c) out[c] = kNaN;
        for (std::size_t c = end; c < cols; ++c) out[c] = kNaN;
        auto run = [&]<bool Checked>() {
            std::size_t c = lo;
            for (; c + kBlock <= end; c += kBlock) {
                Acc<Vec, N, Checked> acc(ctx, r, c);
                walk(acc, stride, r_window, with_centre);
                acc.finish(out + c, window_cells);
            }
            for (; c < end; ++c) {
                Acc<Lane, 1, Checked> acc(ctx, r, c);
                walk(acc, stride, r_window, with_centre);
                acc.finish(out + c, window_cells);
            }
        };
        if (invalid_before[r + reach + 1] != invalid_before[r - reach])
            run.template operator()<true>();
        else
            run.template operator()<false>();
    });
}

}  // namespace square_window
}  // namespace velmora::terrain
