// TPI, TRI and DEV: each cell against the square window of radius R around it, centre left out; and the
// square-window walk they share with the vector ruggedness measure.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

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

// Adjacent cells summed side by side: each cell keeps its own accumulators and sees its window cells in the
// same order as if it were alone, so the results are those of a per-cell walk, bit for bit, while the
// compiler can vectorise the lanes.
inline constexpr std::size_t kLanes = 8;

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

// A raster of `src`'s shape, transform and CRS (no-data NaN) whose cells are NaN except those at least
// radius + margin cells from every edge, which get Acc's value for their window. Acc<L>(ctx, r, c) collects
// the windows of cells c .. c + L - 1 of row r; add(offset) takes one window cell; finish(out) writes the L
// values. A radius too large for the raster gives all NaN without touching a window.
template <template <std::size_t> class Acc, class Ctx>
core::Raster<double> map(const core::Raster<double>& src, std::uint64_t radius, std::uint64_t margin, bool with_centre,
                         const Ctx& ctx) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const std::size_t rows = src.rows(), cols = src.cols();
    const bool any = fits(rows, radius, margin) && fits(cols, radius, margin);
    // Only read when `any`, and then radius + margin < rows / 2: no overflow below.
    const std::size_t lo = any ? radius + margin : 0;
    const auto stride = static_cast<std::ptrdiff_t>(cols);
    const auto r_window = static_cast<std::ptrdiff_t>(any ? radius : 0);
    return core::map_rows<double>(src, kNaN, [&](std::size_t r, double* out) {
        if (!any || r < lo || r >= rows - lo) {
            for (std::size_t c = 0; c < cols; ++c) out[c] = kNaN;
            return;
        }
        const std::size_t end = cols - lo;
        for (std::size_t c = 0; c < lo; ++c) out[c] = kNaN;
        for (std::size_t c = end; c < cols; ++c) out[c] = kNaN;
        std::size_t c = lo;
        for (; c + kLanes <= end; c += kLanes) {
            Acc<kLanes> acc(ctx, r, c);
            walk(acc, stride, r_window, with_centre);
            acc.finish(out + c);
        }
        for (; c < end; ++c) {
            Acc<1> acc(ctx, r, c);
            walk(acc, stride, r_window, with_centre);
            acc.finish(out + c);
        }
    });
}

}  // namespace square_window
}  // namespace velmora::terrain
